// The processes of the command runner: children on pipes (os/process.h),
// and the command runner's wording for finding programs and checking
// directories.
#pragma once

#include <string>

#include "base/error.h"
#include "os/child.h"
#include "os/process.h"

namespace corvalith::exec {

using os::ClosesStrayDescriptors;
using os::DefaultSpawnMethod;
using os::InputMode;
using os::Launch;
using os::Process;
using os::SpawnMethod;
using os::SpawnMethodAvailable;

// The file to execute for `name`, looked up as os::FindExecutable does.
// Errors: "exec \"NAME\": <reason>" for a name holding '/', and
// "exec: \"NAME\": executable file not found in $PATH" otherwise.
Expected<std::string> FindExecutable(const std::string& name, const std::string& dir);

// No error when `dir` is a directory; otherwise the reason ("chdir <dir>:
// <system text>").
Expected<void> CheckDirectory(const std::string& dir);

// The caller's current working directory.
Expected<std::string> CurrentDirectory();

}  // namespace corvalith::exec
