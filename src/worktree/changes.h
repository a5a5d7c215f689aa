// What an instance changed in its worktree, and the branch workflow on top
// of it: the diff against the commit the branch started from, the count of
// pending changes, committing everything, pushing the branch and putting the
// worktree away while keeping its branch.
//
// Changes is bound, like the worktree Manager, to one repository on one
// host and holds nothing else: every git command runs through the host's
// Executor (safe to call from several threads), with the caller's context
// handed on unchanged. Failures of git carry git's own words with
// trailing white space trimmed, so that they fit a one-line message. In
// the error texts below, <cause> is the message of the error that kept git
// from running; the returned error wraps that error.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"

namespace corvalith::worktree {

// Counts of a diff: files touched, lines added and lines removed. A binary
// file counts as a file with no lines.
struct DiffStat {
  int Files = 0;
  int Added = 0;
  int Removed = 0;

  bool operator==(const DiffStat&) const = default;
};

// git's own summary line: "1 file changed, 1 insertion(+), 1 deletion(-)",
// "3 files changed, 10 insertions(+)", "2 files changed, 4 deletions(-)",
// and for files without line changes "1 file changed, 0 insertions(+), 0
// deletions(-)". With no file at all: "" (the caller shows its own text).
std::string FormatDiffStat(const DiffStat& stat);

// The counts of a unified diff as git prints it: each "diff --git" header is
// a file, and within the hunks each "+" line is an addition and each "-"
// line a removal. The "--- "/"+++ " lines before a file's first hunk are
// headers; inside a hunk the same prefixes are changed lines.
DiffStat ParseDiffStat(std::string_view text);

struct WorktreeDiff {
  DiffStat Stat;
  std::string Text;  // the unified diff, without colours; empty when nothing changed
};

// What killing an instance would lose.
struct AtRisk {
  // Changed paths in the worktree (PendingChanges); none when the worktree
  // directory is gone or is not this repository's worktree.
  std::optional<int> PendingFiles;
  // Commits on the branch that no remote branch holds (UnpushedCommits).
  int UnpushedCommits = 0;
  // Commits on the branch that nothing else holds: no remote branch, no
  // other local branch, no tag. Deleting the branch loses exactly these.
  int OnlyOnBranch = 0;

  bool operator==(const AtRisk&) const = default;
};

class Changes {
 public:
  // The changes of instances of the repository whose top-level directory is
  // `projectRoot`, on `host`.
  Changes(std::shared_ptr<exec::Host> host, std::string projectRoot)
      : host_(std::move(host)), root_(std::move(projectRoot)) {}

  const std::string& Root() const { return root_; }

  // What the worktree `wtPath` changed since its branch left the repository's
  // current commit: the base is `git merge-base HEAD <sha>` in `wtPath`, <sha>
  // being `git rev-parse HEAD` in the repository, so commits on the branch
  // count and commits that the main branch made since do not. The text is
  // `git diff --no-color --no-ext-diff <base>` in `wtPath` (committed and
  // uncommitted changes of tracked files) followed by one added-file diff for
  // each untracked, not ignored file.
  //
  // When git's own files show `wtPath` to be a linked worktree of this
  // repository, whose main worktree Root() is, or Root() itself, the diff
  // names the repository's commit as the worktree sees it and finds the base
  // itself, one git in place of three:
  //   git diff --no-color --no-ext-diff --merge-base main-worktree/HEAD --
  // ("HEAD" in Root()); should that fail (a git before 2.30, or two merge
  // bases, which it refuses), the base is asked of git as above.
  //
  // Errors: "<step>: <cause>" when git cannot be run, "<step> failed (exit
  // %d): %s" with git's stderr, for the steps "git rev-parse HEAD", "git
  // merge-base", "git diff", "git ls-files" and "git diff --no-index".
  Expected<WorktreeDiff> Diff(const Context& ctx, const std::string& wtPath) const;

  // The lines that the worktree `wtPath` added and removed since its branch
  // left the repository (the base of Diff), counted without building the
  // diff text: `git diff --numstat -z <base>` for the tracked files (a
  // binary file counts as a file with no lines), found in one git as for
  // Diff (`git diff --numstat -z ... --merge-base main-worktree/HEAD --`),
  // and, for each untracked, not ignored file (`git ls-files`, as for Diff),
  // its lines as added, read from the file itself: a file with a NUL byte in
  // its first 8000 bytes is binary, as git takes it, and counts no lines; a
  // last line without its line feed counts. So an instance's worktree costs
  // two gits. Errors as for Diff, and "git diff --numstat" for that step; an
  // untracked file that cannot be read counts nothing.
  Expected<DiffStat> CountChangedLines(const Context& ctx, const std::string& wtPath) const;

  // The number of changed paths in `wtPath`, untracked files included (`git
  // status --porcelain=v1 -z --untracked-files=all`); a rename is one path.
  // Errors: "git status: <cause>", "git status failed (exit %d): %s".
  Expected<int> PendingChanges(const Context& ctx, const std::string& wtPath) const;

  // The number of commits on the local branch `branch` that no remote
  // branch holds, asked in the repository, so it works also when the
  // worktree's directory is gone:
  //   git rev-parse --verify --quiet refs/heads/<branch>   (exit 1: no branch, 0)
  //   git rev-list --count refs/heads/<branch> --not --remotes
  // In a repository without remotes that is every commit of the branch.
  // Errors: "git rev-parse: <cause>", "git rev-list: <cause>", "git rev-list failed
  // (exit %d): %s".
  Expected<int> UnpushedCommits(const Context& ctx, const std::string& branch) const;

  // The counts of AtRisk, for WorktreePath(Root(), name) and
  // BranchName(name): `git worktree list --porcelain` (in the repository)
  // tells whether the worktree is there, PendingChanges counts in it, and
  // UnpushedCommits plus `git rev-list --count refs/heads/<branch> --not
  // --exclude=<branch> --branches --remotes --tags` (in the repository) count
  // the commits. Errors as for the steps, and "git worktree list: <cause>".
  Expected<AtRisk> WorkAtRisk(const Context& ctx, const std::string& name) const;

  // Stages everything in `wtPath` (`git add -A`) and, when anything is staged,
  // commits it with `message` (`git commit -q -m`). True when a commit was
  // made, false when there was nothing to commit. Errors: "git add: <cause>", "git
  // add failed: %s", "git diff --cached: <cause>", "git diff --cached failed (exit
  // %d): %s", "git commit: <cause>", "git commit failed: %s" (git's stderr, or its
  // stdout when stderr is empty).
  Expected<bool> CommitAll(const Context& ctx, const std::string& wtPath,
                           const std::string& message) const;

  // The remote that Push would use for `branch` (see there), asked in
  // the repository.
  Expected<std::string> PushRemote(const Context& ctx, const std::string& branch) const;

  // The remote that holds the branch `branch` now: the one Push would use,
  // asked (without any prompt on the terminal, as for Push) in the repository:
  //   git ls-remote --exit-code --heads <remote> refs/heads/<branch>
  // Nothing when the repository has no remote or that remote has no such
  // branch. Errors as for PushRemote's lookup, and "git ls-remote: <cause>",
  // "git ls-remote failed: %s" (git's words: the remote cannot be reached,
  // say).
  Expected<std::optional<std::string>> RemoteWithBranch(const Context& ctx,
                                                        const std::string& branch) const;

  // Makes the local branch `branch` from the remote's of that name, without
  // any prompt on the terminal, in the repository:
  //   git fetch --no-tags <remote> refs/heads/<branch>:refs/heads/<branch>
  // Errors: "git fetch: <cause>", "git fetch failed: %s" (git's words).
  Expected<void> FetchBranch(const Context& ctx, const std::string& remote,
                             const std::string& branch) const;

  // Pushes `branch` from `wtPath` with its upstream set (`git push -u <remote>
  // <branch>`, never forced) and returns the remote used: the branch's
  // configured remote (`git config branch.<branch>.remote`), else "origin"
  // when it exists, else the first of `git remote`, all asked in
  // the repository.
  //
  // The push never asks anything on the terminal (it may run under a
  // full-screen program): it runs through RunDirEnv with GIT_TERMINAL_PROMPT=0,
  // so that git fails with its own words where it would prompt for
  // credentials, and with GIT_SSH_COMMAND="ssh -o BatchMode=yes" unless the
  // user chose an ssh command: when neither GIT_SSH_COMMAND nor GIT_SSH is set
  // in the host's environment, `git config core.sshCommand` is asked in
  // the repository first (exit 1: not set), and a configured one is kept.
  // Only the push's child sees these variables. So the calls are:
  //   git config branch.<branch>.remote            (the repository)
  //   git remote                                   (the repository, when not configured)
  //   git config core.sshCommand                   (the repository, when no GIT_SSH*)
  //   git push -u <remote> <branch>                (wtPath, with the variables)
  //
  // Errors: "no remote: the repository has no remote to push to", "git
  // config: <cause>", "git config failed (exit %d): %s", "git remote: <cause>", "git
  // remote failed (exit %d): %s", "git push: <cause>", "git push failed: %s"
  // (git's stderr: a rejected push or refused credentials, say).
  Expected<std::string> Push(const Context& ctx, const std::string& wtPath,
                             const std::string& branch) const;

  // Removes the worktree of `name` (`git worktree remove <WorktreePath>`,
  // not forced) and keeps its branch, then prunes git's worktree records
  // (ignored). git refuses when the worktree holds modified or untracked files,
  // so nothing is lost: "git worktree remove failed: %s" with git's words.
  // Error "git worktree remove: <cause>" when git cannot be run. Create brings the
  // worktree back on the same branch.
  Expected<void> RemoveKeepBranch(const Context& ctx, const std::string& name) const;

 private:
  std::shared_ptr<exec::Host> host_;
  std::string root_;
};

}  // namespace corvalith::worktree
