// The worktree Manager: names an instance's worktree directory and branch,
// creates and removes both through git, and finds the repository root. It
// holds only its Executor; every operation is given the repository root, so
// one Manager may be shared by any number of tasks.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "exec/executor.h"

namespace corvalith::worktree {

// "corvalith/" followed by `siteName`.
std::string BranchName(std::string_view siteName);

// The directory part of `projectRoot` joined with its last element,
// "-corvalith-" and `siteName`: /src/app + auth -> /src/app-corvalith-auth.
std::string WorktreePath(std::string_view projectRoot, std::string_view siteName);

class Manager {
 public:
  explicit Manager(std::shared_ptr<exec::Executor> executor) : exec_(std::move(executor)) {}

  // The repository's top-level directory, from `git rev-parse
  // --show-toplevel` run in `fromDir` (empty: the current directory).
  // Errors: "git rev-parse --show-toplevel: %w" when git cannot be run,
  // "not a git repository: %s" with git's stderr when it fails.
  Expected<std::string> ProjectRoot(const Context& ctx, const std::string& fromDir) const;

  // Makes (or reuses) the worktree and branch of `siteName`; returns the
  // worktree path. Nothing is undone when a step fails.
  Expected<std::string> Create(const Context& ctx, const std::string& projectRoot,
                               const std::string& siteName) const;

  // Whether `wtPath` occurs anywhere in `git worktree list --porcelain`;
  // never fails (a runner error is a no).
  bool Exists(const Context& ctx, const std::string& projectRoot, const std::string& wtPath) const;

  // Prunes, force-removes the worktree and force-deletes the branch of
  // `siteName`. Fails only when git cannot be run.
  Expected<void> Remove(const Context& ctx, const std::string& projectRoot,
                        const std::string& siteName) const;

 private:
  std::shared_ptr<exec::Executor> exec_;
};

inline std::shared_ptr<Manager> NewManager(std::shared_ptr<exec::Executor> executor) {
  return std::make_shared<Manager>(std::move(executor));
}

}  // namespace corvalith::worktree
