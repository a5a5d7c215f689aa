// LiveProcess: a program that runs on while its starter talks to it: its
// standard input is a pipe the starter writes, its standard output and
// standard error pipes the starter reads as the program writes them (the
// tmux control client is one). One thread may write its input while
// another reads its output; Kill may come from any thread until Wait has
// returned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvalith::exec {

class LiveProcess {
 public:
  // Kills and reaps a program that still runs.
  virtual ~LiveProcess() = default;

  // Writes all of `data` to the program's standard input, blocking while
  // the pipe is full. Error "write input: Broken pipe" when the program no
  // longer reads, and when the input was closed.
  virtual Expected<void> WriteInput(std::string_view data) = 0;

  // Closes the program's standard input, which then reads end-of-file.
  virtual void CloseInput() = 0;

  // Waits until the program writes to either output stream or closes one,
  // then appends what is there: its standard output to `out`, its standard
  // error to `err`. True while either stream is open; false once both
  // reached end-of-file, and at once after Kill.
  virtual Expected<bool> ReadSome(std::string& out, std::string& err) = 0;

  // Ends the program (SIGKILL) and wakes ReadSome. Does nothing more when
  // called again.
  virtual void Kill() = 0;

  // Blocks until the program has ended and returns its exit status (-1
  // when a signal ended it). Kill must not be called from then on.
  virtual std::int64_t Wait() = 0;
};

}  // namespace corvalith::exec
