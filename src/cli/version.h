// The program's name and version, as the version and debug commands print
// them.
#pragma once

namespace corvalith::cli {

inline constexpr const char* kProgramName = "corvalith-monitor";
inline constexpr const char* kVersion = "v0.1.0";

}  // namespace corvalith::cli
