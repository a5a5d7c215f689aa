// How GoogleTest prints a command's Result in a failure's message: its exit
// code and both outputs as quoted text, not as bytes.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "exec/executor.h"

namespace corvalith::exec {

inline void PrintTo(const Result& result, std::ostream* out) {
  *out << "{exit " << result.ExitCode << ", stdout " << ::testing::PrintToString(result.Stdout)
       << ", stderr " << ::testing::PrintToString(result.Stderr) << "}";
}

}  // namespace corvalith::exec
