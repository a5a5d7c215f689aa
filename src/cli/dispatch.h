// The command-line entry: takes the command from the first argument
// ("monitor" when there is none), runs its handler and returns the exit
// status. Only the first argument selects the command, compared byte for
// byte; the monitor scans the rest for its own option.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace corvalith::cli {

// `args` is the whole argument vector, the program's own name first.
// Normal output goes to `out`, failures to `err`.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace corvalith::cli
