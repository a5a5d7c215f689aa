// The worktrees' records (.git/worktrees/NAME/...) are written and removed
// by git one file after another; another git that reads them meanwhile can
// find one still empty and fail. Within this process, the git calls that
// add or remove worktrees run one at a time through GitOnWorktrees, and
// those that read the records wait for them.
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/executor.h"

namespace corvalith::worktree {

// What a git call does to the worktrees' records.
enum class Records { Read, Change };

// Runs git with `args` in `dir`, alone when it changes the records, beside
// other readers when it reads them.
Expected<exec::Result> GitOnWorktrees(exec::Executor& exec, const Context& ctx,
                                      const std::string& dir, const std::vector<std::string>& args,
                                      Records use);

}  // namespace corvalith::worktree
