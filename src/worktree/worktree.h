// The worktree Manager: names an instance's worktree directory and branch,
// and creates, checks, finds and removes both through git, for the one
// repository it is bound to on its host. It holds only the host and the
// repository's root, so one Manager may be shared by any number of tasks,
// and one for another repository costs nothing to make. Finding the root
// of a repository comes before there is one to bind: ProjectRoot and
// RepositoryOf.
//
// In the error texts below, <cause> is the message of the error that kept
// git from running; the returned error wraps that error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"
#include "worktree/discover.h"

namespace corvalith::worktree {

// "corvalith/" followed by `name`.
std::string BranchName(std::string_view name);

// The directory part of `projectRoot` joined with its last element,
// "-corvalith-" and `name`: /src/app + auth -> /src/app-corvalith-auth.
std::string WorktreePath(std::string_view projectRoot, std::string_view name);

// Whether `listing`, the output of `git worktree list --porcelain`, names
// the worktree `wtPath`: some line is exactly "worktree " + `wtPath` (or
// `wtPath` alone). A path that merely begins another listed path (auth
// against auth2) is not listed.
bool ListsWorktree(std::string_view listing, std::string_view wtPath);

// Whether git takes `branch` for the name of a new branch, by the rules of
// `git check-ref-format --branch`: it is not "HEAD" and does not begin
// with "-", and "refs/heads/" + `branch` is a valid ref name, which
// no component (the text between two "/") is that is empty, begins with "."
// or ends with ".lock", which holds no ".." or "@{", no byte below 0x20 nor
// 0x7f, and none of space ~ ^ : ? * [ \, and which does not end with ".".
// Bytes from 0x80 on are anyone's. (git also reads "@{...}" forms as
// shorthands for other branches; holding "@{", they are refused here.)
// Runs nothing.
bool IsValidBranchName(std::string_view branch);

// Refuses a name that cannot name an instance's branch and worktree, with
// a reason fit for the user: "the name is empty", "the name is only
// spaces", "a name cannot hold '/'" (the worktree must lie beside the
// repository), or "corvalith/NAME is not a valid branch name" when git
// would refuse that branch (IsValidBranchName). Runs nothing.
Expected<void> CheckName(const std::string& name);

// What Remove did.
struct Removal {
  // Something is at the worktree path that is not a worktree of this
  // repository (a plain directory, or another repository's worktree): it
  // and the branch were left alone, and the fields below are empty.
  bool NotAWorktree = false;
  // The worktree removed; also set when its directory was already gone and
  // only git's record of it was dropped. Empty when none was removed.
  std::string WorktreePath;
  // The branch deleted and the commit it pointed to, so that `git branch
  // <Branch> <Commit>` brings it back. Empty when no branch was deleted.
  std::string Branch;
  std::string Commit;
  // Why this repository's worktree at the path stayed, and its branch with
  // it (the branch is checked out there), in words for the user: "it is
  // locked (REASON); `git worktree unlock PATH` unlocks it" or git's own
  // refusal. Empty when the worktree went or there was none.
  std::string Kept;
  bool Locked = false;  // it stayed because it is locked

  bool operator==(const Removal&) const = default;
};

// What Make made, so that Undo can take exactly that away again.
struct Creation {
  std::string WorktreePath;
  bool MadeBranch = false;    // the branch did not exist before
  bool MadeWorktree = false;  // the worktree was added (not an existing one reused)

  bool operator==(const Creation&) const = default;
};

// The top-level directory of the main worktree of the repository that
// `fromDir` (empty: the current directory) belongs to, on `host`, also from
// inside a linked worktree (an instance's, say), from one git call:
//   git rev-parse --show-toplevel --path-format=absolute --git-dir
//                 --git-common-dir                                 (fromDir)
// In a linked worktree the git directory differs from the common one,
// and the main worktree is the directory that holds the common ".git".
// Where that cannot be told (a submodule, a separate or bare git
// directory, a git too old for --path-format, which echoes the option back
// as a line of its own), the top-level directory stands.
// Errors: "git rev-parse --show-toplevel: <cause>" when git cannot be run;
// when it fails, git's own words alone, trailing white space cut ("fatal:
// not a git repository (or any of the parent directories): .git"), which
// say what is wrong without a prefix that says it again ("git rev-parse
// --show-toplevel failed (exit %d)" when git said nothing).
Expected<std::string> ProjectRoot(const Context& ctx, const exec::Host& host,
                                  const std::string& fromDir);

// The top-level directory of the repository whose worktree `wtPath` is, on
// `host`, from `git rev-parse --path-format=absolute --show-toplevel
// --git-common-dir` run in `wtPath`: the directory that holds the common
// ".git". So an instance made in another repository is removed there.
// Errors: "git rev-parse --git-common-dir: <cause>" when git cannot be run
// (the directory is gone, say), "not a git repository: %s" with git's
// stderr, "%s is not the top directory of a worktree" (a directory inside
// one), "%s has no main worktree" (a bare repository's, say).
Expected<std::string> RepositoryOf(const Context& ctx, const exec::Host& host,
                                   const std::string& wtPath);

class Manager {
 public:
  // The Manager of the repository whose top-level directory is
  // `projectRoot`, on `host`.
  Manager(std::shared_ptr<exec::Host> host, std::string projectRoot)
      : host_(std::move(host)), root_(std::move(projectRoot)) {}

  const std::string& Root() const { return root_; }

  // The worktree path of `name` in this repository: WorktreePath(Root(),
  // name).
  std::string PathOf(std::string_view name) const { return WorktreePath(root_, name); }

  // Every directory beside the repository that is an instance worktree by
  // its name (DiscoverAll).
  Expected<std::vector<DiscoveredWorktree>> Discover() const;

  // Makes (or reuses) the worktree and branch of `name`; returns the
  // worktree path. When nothing is at the worktree path (a name not used
  // before), one git call makes both:
  //   git worktree add -b BRANCH PATH          (in the repository, LC_ALL=C)
  // When that fails, or something is at the path, the steps below find out
  // what is there and go on from it. git refuses -b for a branch that
  // exists, in words that name it ("a branch named 'BRANCH' already
  // exists", untranslated for LC_ALL=C): then the branch is known to be
  // there. After any other refusal the branch may have been made by that
  // call (git makes it at HEAD before it looks at the path):
  //   git merge-base --is-ancestor refs/heads/BRANCH HEAD
  // tells whether it is there (exit 0 or 1) and whether it holds nothing
  // that HEAD does not (exit 0): then it counts as made, since deleting it
  // loses no commit.
  //
  // The steps: a listed worktree whose directory is there is returned at
  // once; one whose directory is gone is dropped from git's records (git
  // worktree prune) and made anew, unless it is locked: then nothing more
  // runs and the error says so, with the lock's reason and how to unlock it
  // ("PATH is a locked worktree whose directory is gone (locked: REASON);
  // `git worktree unlock PATH` unlocks it"), so that no agent is ever
  // started in a directory that is not there. Otherwise the branch is made
  // unless it is known to be there or `git rev-parse --verify` finds it,
  // and `git worktree add PATH BRANCH` checks it out.
  //
  // Errors: "git merge-base: <cause>", "git rev-parse: <cause>", "git
  // branch create: <cause>", "git branch create failed: %s" (git's stderr),
  // "git worktree add: <cause>", "git worktree add failed (exit %d): %s".
  // Nothing is undone when a step fails.
  Expected<std::string> Create(const Context& ctx, const std::string& name) const;

  // Create, telling what it made; when adding the worktree fails, a branch
  // it made for it is deleted again (git branch -D, its failure ignored),
  // so that a failed Make leaves nothing behind. Errors as for Create.
  // Without `makeBranch` no branch is made, and the single call is not
  // tried: when neither the worktree is listed nor the branch exists,
  // nothing is made and the error is "BRANCH is gone", which
  // Is(kBranchGone).
  Expected<Creation> Make(const Context& ctx, const std::string& name,
                          bool makeBranch = true) const;

  // Whether the directory `wtPath` is there now and is the top directory of
  // a worktree of this repository, as git in it tells:
  //   git rev-parse --show-prefix --git-common-dir            (wtPath)
  // (the prefix, the directory's place within its worktree, is empty at the
  // top). Where the repository's main worktree cannot be told from the
  // common git directory (a bare repository's worktree), or git names
  // none, only the top is checked. Errors: "PATH does not exist", "PATH is
  // not a directory", "PATH is not a worktree: %s" (git's words), "PATH is
  // not the top directory of a worktree", "PATH is a worktree of OTHER, not
  // of ROOT", "git rev-parse --show-prefix: <cause>" when git cannot be run
  // there.
  Expected<void> CheckWorktree(const Context& ctx, const std::string& wtPath) const;

  // Takes away what Make made for `name`: the worktree it added
  //   git worktree remove --force <path>
  //   git worktree prune                              (outcome ignored)
  // and the branch it made
  //   git branch -D <branch>
  // An existing worktree or branch that Make reused stays. Errors: "git
  // worktree remove: <cause>", "git worktree remove failed (exit %d): %s"
  // (then the branch is left too), "git branch delete: <cause>", "git branch
  // delete failed (exit %d): %s".
  Expected<void> Undo(const Context& ctx, const std::string& name, const Creation& made) const;

  // Whether `git worktree list --porcelain`, run in the repository, lists the
  // worktree `wtPath`: some line of the listing is exactly "worktree " +
  // `wtPath` (or `wtPath` alone). A path that merely begins another listed
  // path (auth against auth2) is not listed. Never fails: a runner error is
  // a no, and the exit code is not consulted.
  bool Exists(const Context& ctx, const std::string& wtPath) const;

  // Removes the worktree and branch of `name`, but only when the
  // worktree path is a worktree of this repository or nothing at all:
  //   git worktree list --porcelain                   (is the path listed?)
  //   (something unlisted at the path: nothing more runs, NotAWorktree)
  //   git worktree prune                              (outcome ignored)
  //   git worktree remove --force <path>              (when listed and there)
  //   git rev-parse --verify --quiet refs/heads/<branch>
  //   git branch -D <branch>                          (when it exists)
  // The forced removal deletes uncommitted work and -D unmerged commits;
  // the result names what went, with the branch's commit. A worktree whose
  // directory was deleted by hand only loses git's record; a branch with no
  // worktree left (a paused instance's) is deleted all the same. A locked
  // worktree is not removed (git refuses a forced removal of one), nor is
  // its branch: Kept says why, and how to unlock it. A removal that git
  // refuses otherwise leaves the worktree and branch too, Kept holding
  // git's words. Other refusals of git (a branch checked out elsewhere)
  // leave the field empty and are no failure. Errors, when git cannot be
  // run: "git worktree list: <cause>", "git worktree remove: <cause>" (the
  // branch is then left alone), "git rev-parse: <cause>", "git branch
  // delete: <cause>".
  Expected<Removal> Remove(const Context& ctx, const std::string& name) const;

 private:
  // The steps of Create, recording in `made` what was made so far.
  Expected<void> CreateSteps(const Context& ctx, const std::string& name, bool makeBranch,
                             Creation& made) const;

  // git with `args` in `dir` on the host.
  Expected<exec::Result> Git(const Context& ctx, const std::string& dir,
                             const std::vector<std::string>& args) const;

  std::shared_ptr<exec::Host> host_;
  std::string root_;
};

// The error that Make without making a branch fails with (wrapped) when
// neither the worktree nor the branch of the name is left.
extern const Error kBranchGone;

}  // namespace corvalith::worktree
