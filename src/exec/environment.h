// Environment: what a host's environment tells the domain: the value of a
// variable, where a program is found on its search path, and the user's
// home directory. Behind an interface so that tests give each variable its
// value without touching the process's own environment. Every
// implementation may be used from any number of threads.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace corvalith::exec {

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of the variable `name`; nullopt when it is not set (an empty
  // value is a value).
  virtual std::optional<std::string> Variable(const std::string& name) = 0;

  // The program that would run for `name`, as LookPath finds it: a name
  // holding "/" as it stands, any other on the search path. Errors:
  // "exec \"NAME\": <reason>" for a name holding '/', "exec: \"NAME\":
  // executable file not found in $PATH" for any other.
  virtual Expected<std::string> FindProgram(const std::string& name) = 0;

  // The user's home directory: HOME when it is set and not empty, else the
  // home directory of the user's account; "" when neither is known.
  virtual std::string HomeDirectory() = 0;
};

}  // namespace corvalith::exec
