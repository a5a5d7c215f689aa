// The environment: reading it, the one handed to children, and looking
// programs up on PATH. The one place that builds a child's environment and
// the one PATH lookup.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"

namespace corvalith::os {

// The caller's environment as "NAME=VALUE" strings, with each variable of
// `set` in place of the first inherited one of its name (further ones
// dropped), those of `set` not inherited added at the end, and every
// variable named in `unset` left out. Names in `set` are unique and valid.
std::vector<std::string> ChildEnvironment(
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& unset = {});

// The file to execute for `name`. A name holding '/' is taken as it stands
// (relative to `dir` when it is relative and `dir` is given, since the child
// changes directory before it executes); it must be an executable regular
// file. Any other name is looked up in the directories of PATH (unset PATH
// is empty), an empty element meaning the current directory, and the first
// executable regular file wins; a relative hit is made absolute so that it
// still names the same file after the child has changed directory.
// When nothing fit, the error carries only the system's reason (Errno:
// ENOENT when nothing was found, EACCES when only files that cannot be
// executed were, and so on) and wraps nothing; callers say what they were
// doing. When a hit could not be made absolute, the error wraps the cause.
Expected<std::string> FindExecutable(const std::string& name, const std::string& dir);

// The value of the variable `name` in the caller's environment; nullopt
// when it is not set (an empty value is a value).
std::optional<std::string> EnvironmentVariable(const std::string& name);

// The caller's current working directory.
Expected<std::string> CurrentDirectory();

// The current user's home directory: HOME when it is set and not empty,
// else the home directory of the user's account entry; "" when neither is
// known.
std::string HomeDirectory();

}  // namespace corvalith::os
