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
  // worktree path. A listed worktree is returned at once; otherwise the
  // branch is made unless `git rev-parse --verify` finds it, and `git
  // worktree add` checks it out. Errors: "git rev-parse: %w", "git branch
  // create: %w", "git branch create failed: %s" (git's stderr), "git
  // worktree add: %w", "git worktree add failed (exit %d): %s". Nothing is
  // undone when a step fails.
  Expected<std::string> Create(const Context& ctx, const std::string& projectRoot,
                               const std::string& siteName) const;

  // Whether `git worktree list --porcelain`, run in `projectRoot`, lists the
  // worktree `wtPath`: some line of the listing is exactly "worktree " +
  // `wtPath` (or `wtPath` alone). A path that merely begins another listed
  // path (auth against auth2) is not listed. Never fails: a runner error is
  // a no, and the exit code is not consulted.
  bool Exists(const Context& ctx, const std::string& projectRoot, const std::string& wtPath) const;

  // Prunes, force-removes the worktree and force-deletes the branch of
  // `siteName`. Fails only when git cannot be run: "git worktree remove: %w"
  // (the branch is then left alone) or "git branch delete: %w"; git's own
  // non-zero exits (nothing to remove) are ignored.
  Expected<void> Remove(const Context& ctx, const std::string& projectRoot,
                        const std::string& siteName) const;

 private:
  std::shared_ptr<exec::Executor> exec_;
};

inline std::shared_ptr<Manager> NewManager(std::shared_ptr<exec::Executor> executor) {
  return std::make_shared<Manager>(std::move(executor));
}

}  // namespace corvalith::worktree
