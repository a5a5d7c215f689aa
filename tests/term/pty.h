// Pseudo-terminals for the runtime's tests: a Pty whose output is collected
// by a reader thread, and a child program running on a Pty's terminal side
// as its controlling terminal (for signal and restore tests). What the
// output shows can be read back from a small model of a terminal screen,
// since the renderer writes only the cells that change.
#pragma once

#include <sys/types.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/patience.h"

namespace corvalith::term::testing {

class Pty {
 public:
  Pty(int cols, int rows);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int Slave() const { return slave_; }
  int Master() const { return master_; }

  // Types `bytes` into the terminal (the program reads them).
  void Type(const std::string& bytes);
  // Sets the window size (as a terminal emulator would on a resize).
  void Resize(int cols, int rows);

  // Everything the program wrote so far.
  std::string Output() const;
  // Waits until the output after `from` contains `needle`; the position
  // just past it, or npos when it did not come within `timeoutMs`.
  size_t WaitFor(const std::string& needle, size_t from = 0,
                 int timeoutMs = corvalith::testing::kPatienceMs) const;

  // The text the output so far shows on a screen of the Pty's size, one
  // line per row without trailing blanks. The model knows what the runtime
  // writes (cursor moves, erases, UTF-8 text of one or two cells) and
  // ignores other sequences (attributes, modes, titles).
  std::vector<std::string> Screen() const;
  // Waits until a row of the screen contains `needle`; the output's length
  // at that moment, or npos when it did not come within `timeoutMs`.
  size_t WaitForScreen(const std::string& needle,
                       int timeoutMs = corvalith::testing::kPatienceMs) const;
  // The screen's rows, one a line, for a failure's message.
  std::string ScreenText() const;

  // Whether the terminal is in canonical mode with echo (as a shell leaves
  // it), read from the terminal side.
  bool Cooked() const;

  // Runs `argv` with the terminal as its controlling terminal and stdio.
  pid_t Spawn(const std::vector<std::string>& argv);

 private:
  int cols_;
  int rows_;
  int master_ = -1;
  int slave_ = -1;
  mutable std::mutex mu_;
  std::string output_;
  std::thread reader_;
  bool stop_ = false;
};

// Waits for `pid` to end, up to `timeoutMs`; its wait status, or -1 when it
// still runs then (after killing it, unless `killOnTimeout` is false).
int WaitChild(pid_t pid, int timeoutMs = corvalith::testing::kPatienceMs,
              bool killOnTimeout = true);

}  // namespace corvalith::term::testing
