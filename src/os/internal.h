// Parts shared by the files of the OS layer and not meant for its users.
#pragma once

#include <string>
#include <utility>

#include "base/error.h"

namespace corvalith::os {

// The environment of this process.
char** CurrentEnvironment();

// The file to execute for a program started without a working directory
// of its own: a name holding '/' as it stands (exec then tells why it
// cannot run), any other looked up on PATH (FindExecutable).
Expected<std::string> ProgramPath(const std::string& name);

// Owns one descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~Fd() { Reset(); }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Moves a close-on-exec descriptor above the standard ones, so that it can
// never be 0, 1 or 2 itself (which happens when the caller has closed one
// of those): setting up a child's standard descriptors cannot overwrite it.
Expected<Fd> LiftAboveStdio(Fd fd);

struct Pipe {
  Fd Read;
  Fd Write;
};

// A pipe whose ends are close-on-exec and above the standard descriptors.
Expected<Pipe> MakePipe();

}  // namespace corvalith::os
