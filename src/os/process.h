// Process: a child on pipes, for the command runner. A Process is one
// started child whose
// standard output and standard error are pipes that the parent reads, with
// its standard input on the null device or, for a child that the parent
// talks to while it runs, on a pipe that the parent writes.
//
// A Process belongs to the one call that started it. Kill() alone may be
// called from another thread (a cancellation callback) while the owner
// reads or waits. A long-lived child may have one thread that writes its
// input (WriteInput, CloseInput) while another reads its output
// (ReadSome); everything else is for the owner's thread.
//
// Descriptors: every descriptor this code opens is close-on-exec from the
// moment it exists (atomically where the platform allows), so no child of
// any thread inherits another call's pipe ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "os/child.h"

namespace corvalith::os {

// What to start.
struct Launch {
  std::string Path;               // the file to execute (FindExecutable's answer)
  std::vector<std::string> Argv;  // the child's arguments, argv[0] first
  std::string Dir;                // the child's working directory; empty: the caller's
  // Variables set in a copy of the caller's environment, each in place of an
  // inherited one of the same name (or added after them); names are unique
  // and valid. Empty: the environment is inherited unchanged.
  std::vector<std::pair<std::string, std::string>> Env;
};

// What a child reads on its standard input.
enum class InputMode {
  NullDevice,  // end-of-file at once
  Pipe,        // what the parent writes with WriteInput, until CloseInput
};

class Process {
 public:
  // Starts the child. Errors: no pipe or null device to be had, or the
  // system refused to start the program (its errno, e.g. not executable).
  static Expected<std::unique_ptr<Process>> Start(const Launch& launch, SpawnMethod method,
                                                  InputMode input = InputMode::NullDevice);

  // Kills and reaps a child that was not reaped yet; closes every descriptor.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Sends the child SIGKILL and wakes Drain. Safe from any thread while the
  // child has not been reaped; does nothing more when called again.
  void Kill();

  // Appends everything the child writes to its standard output to `out` and
  // its standard error to `err`, reading both side by side until both reach
  // end-of-file. After Kill it stops sooner: once the child has ended it
  // takes what is already in the pipes and returns, so that a grandchild
  // still holding the pipes open cannot hold the call. An error means that
  // reading failed; the child may still run then (see AwaitExit).
  Expected<void> Drain(std::string& out, std::string& err);

  // Writes all of `data` to the child's standard input (InputMode::Pipe),
  // blocking while the pipe is full. Never raises SIGPIPE: when the child
  // no longer reads, the error reads "write input: Broken pipe". An error
  // too when the input is not a pipe or was closed.
  Expected<void> WriteInput(std::string_view data);

  // Closes the child's standard input, which then reads end-of-file. Does
  // nothing when it is not a pipe or is closed already.
  void CloseInput();

  // For a child that runs on while the parent reads: waits until the child
  // writes to either output stream or closes one, then appends what is
  // there, its standard output to `out` and its standard error to `err`.
  // True while either stream is open; false once both reached end-of-file,
  // and at once after Kill. An error means that reading failed. Not to be
  // mixed with Drain.
  Expected<bool> ReadSome(std::string& out, std::string& err);

  // Blocks until the child has ended, without reaping it: its pid stays
  // reserved, so Kill may still be called safely.
  void AwaitExit();

  // Reaps the child and returns its exit status, or -1 when a signal ended
  // it or no exit state is available (another part of the process reaped
  // it). Kill must not be called from then on.
  std::int64_t Reap();

 private:
  Process() = default;

  int pid_ = -1;  // pid_t on every supported platform
  int in_ = -1;   // write end of the child's standard input (InputMode::Pipe)
  int out_ = -1;  // read end of the child's standard output
  int err_ = -1;  // read end of the child's standard error
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool reaped_ = false;
  std::atomic<bool> killed_{false};
};

}  // namespace corvalith::os
