// PtyProcess: a program running on a pseudo-terminal of its own, for
// showing another full-screen program through the runtime (the terminal runtime attaches to it).
// The object owns the master side of the pseudo-terminal and the child: the
// child is the leader of a new session whose controlling terminal is the
// pseudo-terminal's terminal side, which is also its standard input, output
// and error. The master is non-blocking and close-on-exec.
//
// Not thread-safe; one thread drives a PtyProcess. This file and its
// implementation are the only code that talks to pseudo-terminals.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvalith::os {

class PtyProcess {
 public:
  // Opens a pseudo-terminal of `cols` x `rows` cells and runs `argv` on it
  // (no shell; the program is looked up on PATH) with the environment of
  // this process minus the variables named in `unsetEnv`. The child gets
  // default dispositions for SIGINT, SIGQUIT and SIGPIPE and an empty signal
  // mask. Fails with "run PROGRAM: <reason>" when the program cannot be
  // started.
  static Expected<std::unique_ptr<PtyProcess>> Start(const std::vector<std::string>& argv,
                                                     const std::vector<std::string>& unsetEnv,
                                                     int cols, int rows);
  // Ends the child (End) when it still runs.
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // The master descriptor, or -1 once closed.
  int Master() const { return master_; }

  // Sets the window size; the kernel sends SIGWINCH to the program.
  Expected<void> Resize(int cols, int rows);

  struct ReadResult {
    size_t N = 0;
    bool Eof = false;  // the terminal side is closed by everyone
  };
  // One non-blocking read of what the program wrote (n is 0 when nothing
  // is there).
  Expected<ReadResult> Read(char* buf, size_t cap);
  // One non-blocking write of what the program reads; how much was taken.
  Expected<size_t> Write(std::string_view bytes);

  // The exit status when the child has ended (the exit code, or 128 + the
  // signal number), without waiting; nullopt while it runs.
  std::optional<int> Poll();

  // Ends the child gently and reaps it: closes the master (which hangs up
  // the terminal side: the program gets SIGHUP), then, each after `grace`
  // without an exit, sends its process group SIGHUP, SIGTERM and finally
  // SIGKILL. Returns at once when the child has already ended. The exit
  // status as Poll reports it.
  int End(std::chrono::milliseconds grace);

 private:
  PtyProcess(int master, int pid) : master_(master), pid_(pid) {}
  void CloseMaster();
  // Waits up to `d` for the child to end.
  std::optional<int> PollFor(std::chrono::milliseconds d);

  int master_;
  int pid_;
  std::optional<int> status_;
};

}  // namespace corvalith::os
