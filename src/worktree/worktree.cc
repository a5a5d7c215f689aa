#include "worktree/worktree.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "worktree/path.h"
#include "worktree/records.h"

namespace corvalith::worktree {

namespace {

// Creations and kills run side by side on the monitor's workers.
std::shared_mutex& WorktreeRecords() {
  static std::shared_mutex mu;
  return mu;
}

}  // namespace

Expected<exec::Result> GitOnWorktrees(exec::Executor& exec, const Context& ctx,
                                      const std::string& dir, const std::vector<std::string>& args,
                                      Records use) {
  if (use == Records::Change) {
    std::unique_lock<std::shared_mutex> alone(WorktreeRecords());
    return exec.RunDir(ctx, dir, "git", args);
  }
  std::shared_lock<std::shared_mutex> reading(WorktreeRecords());
  return exec.RunDir(ctx, dir, "git", args);
}

namespace {

// git's messages in its own words whatever the user's locale, so that a
// refusal can be told by them.
const exec::EnvOverrides kUntranslated = {{"LC_ALL", "C"}};

// A git call that changes the worktrees' records, alone (GitOnWorktrees),
// with git's messages untranslated.
Expected<exec::Result> ChangeRecordsUntranslated(exec::Executor& exec, const Context& ctx,
                                                 const std::string& dir,
                                                 const std::vector<std::string>& args) {
  std::unique_lock<std::shared_mutex> alone(WorktreeRecords());
  return exec.RunDirEnv(ctx, dir, "git", args, kUntranslated);
}

// Whether `stderrText`, untranslated, is git's refusal to make `branch`
// because a branch of that name exists: "fatal: a branch named 'BRANCH'
// already exists". Refusals about the path ("'PATH' already exists", a
// worktree registered there) name the path, which holds no "/" after the
// repository's name; one of a name git does not take says so otherwise.
bool SaysBranchExists(std::string_view stderrText, std::string_view branch) {
  const std::string quoted = "'" + std::string(branch) + "'";
  return stderrText.find(quoted) != std::string_view::npos &&
         stderrText.find("already exists") != std::string_view::npos;
}

// Whether `component`, the text between two "/" of a ref name, is one that
// git accepts.
bool IsValidRefComponent(std::string_view component) {
  if (component.empty() || component.front() == '.' || component.ends_with(".lock")) return false;
  char last = '\0';
  for (char c : component) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return false;
    switch (c) {
      case ' ':
      case '~':
      case '^':
      case ':':
      case '?':
      case '*':
      case '[':
      case '\\':
        return false;
      case '.':
        if (last == '.') return false;
        break;
      case '{':
        if (last == '@') return false;
        break;
      default:
        break;
    }
    last = c;
  }
  return true;
}

// Whether git accepts `ref` as a full ref name of at least two components.
bool IsValidRefName(std::string_view ref) {
  if (ref.empty() || ref.back() == '.') return false;
  size_t components = 0;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(ref.find('/', start), ref.size());
    if (!IsValidRefComponent(ref.substr(start, end - start))) return false;
    ++components;
    if (end == ref.size()) break;
    start = end + 1;
  }
  return components >= 2;
}

enum class Listed { No, Yes, Prunable };

// What `git worktree list --porcelain` says of one worktree path.
struct ListedWorktree {
  Listed State = Listed::No;
  bool Locked = false;
  std::string LockReason;  // "" when the lock was given none
};

// Whether `listing` (the output of `git worktree list --porcelain`) names
// the worktree `wtPath`, whether git marks that entry "prunable" (its
// directory is gone, deleted by hand say, so it cannot be handed out) and
// whether it is locked. The path must make up a whole line, alone or after
// "worktree ": a bare substring test would take app-corvalith-auth for
// registered as soon as app-corvalith-auth2 is, and then hand out a
// directory that does not exist.
ListedWorktree FindInListing(std::string_view listing, std::string_view wtPath) {
  constexpr std::string_view kField = "worktree ";
  constexpr std::string_view kLocked = "locked";
  ListedWorktree found;
  bool inEntry = false;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (inEntry) {
      if (line.empty() || line.starts_with(kField)) break;
      if (line.starts_with("prunable")) {
        found.State = Listed::Prunable;
      } else if (line == kLocked || line.starts_with("locked ")) {
        found.Locked = true;
        if (line.size() > kLocked.size()) found.LockReason = line.substr(kLocked.size() + 1);
      }
      continue;
    }
    if (line.starts_with(kField)) line.remove_prefix(kField.size());
    if (line == wtPath) {
      inEntry = true;
      found.State = Listed::Yes;
    }
  }
  return found;
}

// "the worktree is locked (REASON)" or "the worktree is locked" and how to
// unlock it.
std::string LockedText(const ListedWorktree& listed, const std::string& wtPath) {
  std::string text = "it is locked";
  if (!listed.LockReason.empty()) text += " (" + listed.LockReason + ")";
  return text + "; `git worktree unlock " + wtPath + "` unlocks it";
}

// The lines of `text`, the final line feed not counting as an empty line.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    lines.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// Whether anything at all is at `path`; a link counts, wherever it points.
bool PathPresent(exec::FileSystem& files, const std::string& path) {
  return files.Exists(path).value_or(false);
}

// The main worktree of the repository whose common git directory is
// `commonDir`: the directory that holds it when it is a ".git"; "" when
// there is none to tell (a bare repository, a submodule, a git directory
// kept apart from its worktree).
std::string MainWorktreeOf(const std::string& commonDir) {
  if (LastElement(commonDir) != ".git") return "";
  return CleanPath(DirPart(commonDir));
}

}  // namespace

const Error kBranchGone("the instance's worktree and branch are gone");

bool ListsWorktree(std::string_view listing, std::string_view wtPath) {
  return FindInListing(listing, wtPath).State != Listed::No;
}

bool IsValidBranchName(std::string_view branch) {
  if (branch.empty() || branch.front() == '-' || branch == "HEAD") return false;
  return IsValidRefName("refs/heads/" + std::string(branch));
}

Expected<void> CheckName(const std::string& name) {
  if (name.empty()) return Fail(Error("the name is empty"));
  if (name.find_first_not_of(' ') == std::string::npos)
    return Fail(Error("the name is only spaces"));
  if (name.find('/') != std::string::npos) return Fail(Error("a name cannot hold '/'"));
  const std::string branch = BranchName(name);
  if (!IsValidBranchName(branch)) return Fail(Error(branch + " is not a valid branch name"));
  return {};
}

std::string BranchName(std::string_view name) { return "corvalith/" + std::string(name); }

std::string WorktreePath(std::string_view projectRoot, std::string_view name) {
  std::string base = LastElement(projectRoot) + "-corvalith-" + std::string(name);
  return JoinPath({DirPart(projectRoot), base});
}

Expected<exec::Result> Manager::Git(const Context& ctx, const std::string& dir,
                                    const std::vector<std::string>& args) const {
  return host_->Programs()->RunDir(ctx, dir, "git", args);
}

Expected<std::vector<DiscoveredWorktree>> Manager::Discover() const {
  return DiscoverAll(host_->Files(), root_);
}

Expected<std::string> ProjectRoot(const Context& ctx, const exec::Host& host,
                                  const std::string& fromDir) {
  exec::Executor& programs = *host.Programs();
  auto run = programs.RunDir(
      ctx, fromDir, "git",
      {"rev-parse", "--show-toplevel", "--path-format=absolute", "--git-dir", "--git-common-dir"});
  if (!run) return Fail(Error::Wrap("git rev-parse --show-toplevel", run.error()));
  if (run->ExitCode != 0) {
    std::string_view words = TrimSpace(run->Stderr);
    if (words.empty()) {
      return Fail(Error("git rev-parse --show-toplevel failed (exit " +
                        std::to_string(run->ExitCode) + ")"));
    }
    return Fail(Error(std::string(words)));
  }
  // The top-level directory, then the git directory and the common one.
  const std::vector<std::string> lines = Lines(TrimSpace(run->Stdout));
  std::string top(lines.empty() ? std::string_view() : TrimSpace(lines[0]));
  // Inside a linked worktree, the repository is the main worktree's.
  if (lines.size() != 3 || lines[1] == lines[2]) return top;
  std::string main = MainWorktreeOf(lines[2]);
  return main.empty() ? top : main;
}

Expected<std::string> RepositoryOf(const Context& ctx, const exec::Host& host,
                                   const std::string& wtPath) {
  auto run = host.Programs()->RunDir(
      ctx, wtPath, "git",
      {"rev-parse", "--path-format=absolute", "--show-toplevel", "--git-common-dir"});
  if (!run) return Fail(Error::Wrap("git rev-parse --git-common-dir", run.error()));
  if (run->ExitCode != 0) return Fail(Error("not a git repository: " + run->Stderr));
  const std::vector<std::string> lines = Lines(TrimSpace(run->Stdout));
  if (lines.size() != 2) {
    return Fail(Error("git rev-parse --git-common-dir: unexpected output: " + run->Stdout));
  }
  // git names the top directory with its links resolved.
  if (lines[0] != CleanPath(wtPath) && lines[0] != host.Files().CanonicalOr(wtPath)) {
    return Fail(Error(wtPath + " is not the top directory of a worktree"));
  }
  std::string main = MainWorktreeOf(lines[1]);
  if (main.empty()) return Fail(Error(wtPath + " has no main worktree"));
  return main;
}

Expected<void> Manager::CheckWorktree(const Context& ctx, const std::string& wtPath) const {
  exec::FileSystem& files = host_->Files();
  auto run = Git(ctx, wtPath, {"rev-parse", "--show-prefix", "--git-common-dir"});
  if (!run) {
    // git cannot run in a directory that is not there.
    if (!PathPresent(files, wtPath)) return Fail(Error(wtPath + " does not exist"));
    if (!files.IsDirectory(wtPath)) return Fail(Error(wtPath + " is not a directory"));
    return Fail(Error::Wrap("git rev-parse --show-prefix", run.error()));
  }
  if (run->ExitCode != 0) {
    return Fail(Error(wtPath + " is not a worktree: " + std::string(TrimSpace(run->Stderr))));
  }
  // The first line is the directory's path within its worktree: empty at
  // the top.
  const std::vector<std::string> lines = Lines(run->Stdout);
  if (!lines.empty() && !lines[0].empty()) {
    return Fail(Error(wtPath + " is not the top directory of a worktree"));
  }
  if (lines.size() < 2 || lines[1].empty()) return {};
  // The common directory may be named relative to the directory git ran in.
  const std::string common =
      lines[1].starts_with("/") ? lines[1] : JoinPath({files.CanonicalOr(wtPath), lines[1]});
  const std::string main = MainWorktreeOf(common);
  if (!main.empty() && files.CanonicalOr(main) != files.CanonicalOr(root_)) {
    return Fail(Error(wtPath + " is a worktree of " + main + ", not of " + root_));
  }
  return {};
}

bool Manager::Exists(const Context& ctx, const std::string& wtPath) const {
  auto run = GitOnWorktrees(*host_->Programs(), ctx, root_, {"worktree", "list", "--porcelain"},
                            Records::Read);
  if (!run) return false;
  return FindInListing(run->Stdout, wtPath).State != Listed::No;
}

Expected<std::string> Manager::Create(const Context& ctx, const std::string& name) const {
  Creation made;
  if (auto done = CreateSteps(ctx, name, /*makeBranch=*/true, made); !done) {
    return Fail(done.error());
  }
  return made.WorktreePath;
}

Expected<Creation> Manager::Make(const Context& ctx, const std::string& name,
                                 bool makeBranch) const {
  Creation made;
  auto done = CreateSteps(ctx, name, makeBranch, made);
  if (!done) {
    // Only the branch can have been made before a failing step.
    if (made.MadeBranch) {
      (void)GitOnWorktrees(*host_->Programs(), ctx, root_, {"branch", "-D", BranchName(name)},
                           Records::Read);
    }
    return Fail(done.error());
  }
  return made;
}

Expected<void> Manager::CreateSteps(const Context& ctx, const std::string& name, bool makeBranch,
                                    Creation& made) const {
  exec::Executor& programs = *host_->Programs();
  const std::string wtPath = WorktreePath(root_, name);
  const std::string branch = BranchName(name);
  // Whether the branch is known to be there, so that it is not asked again.
  bool branchThere = false;
  // A name not used before: one call makes the branch and the worktree.
  if (makeBranch && !PathPresent(host_->Files(), wtPath)) {
    auto added =
        ChangeRecordsUntranslated(programs, ctx, root_, {"worktree", "add", "-b", branch, wtPath});
    if (!added) return Fail(Error::Wrap("git worktree add", added.error()));
    if (added->ExitCode == 0) {
      made.WorktreePath = wtPath;
      made.MadeBranch = true;
      made.MadeWorktree = true;
      return {};
    }
    if (SaysBranchExists(added->Stderr, branch)) {
      branchThere = true;
    } else {
      // git makes the branch, at HEAD, before it looks at the path (a
      // worktree there that git still records although its directory was
      // deleted by hand, say), so the branch may be there now. One that
      // holds nothing HEAD does not is counted as made here: deleting it
      // loses no commit, whoever made it.
      auto left = Git(ctx, root_, {"merge-base", "--is-ancestor", "refs/heads/" + branch, "HEAD"});
      if (!left) return Fail(Error::Wrap("git merge-base", left.error()));
      if (left->ExitCode == 0 || left->ExitCode == 1) {
        made.MadeBranch = left->ExitCode == 0;
        branchThere = true;
      }
    }
  }

  auto listing =
      GitOnWorktrees(programs, ctx, root_, {"worktree", "list", "--porcelain"}, Records::Read);
  const ListedWorktree listed =
      listing ? FindInListing(listing->Stdout, wtPath) : ListedWorktree{};
  // A registered worktree whose directory is gone would start the agent
  // nowhere (tmux falls back to some other directory). git marks it
  // prunable: drop git's record of it and make it anew. A locked one it
  // does not mark, and keeps: so must this, and the user is told why and
  // how to go on.
  if (listed.State == Listed::Yes && listed.Locked && !host_->Files().IsDirectory(wtPath)) {
    std::string text = wtPath + " is a locked worktree whose directory is gone (locked";
    if (!listed.LockReason.empty()) text += ": " + listed.LockReason;
    return Fail(Error(text + "); `git worktree unlock " + wtPath + "` unlocks it"));
  }
  if (listed.State == Listed::Yes) {
    made.WorktreePath = wtPath;
    return {};
  }
  if (listed.State == Listed::Prunable) {
    (void)GitOnWorktrees(programs, ctx, root_, {"worktree", "prune"}, Records::Change);
  }

  if (!branchThere) {
    auto verify = Git(ctx, root_, {"rev-parse", "--verify", branch});
    if (!verify) return Fail(Error::Wrap("git rev-parse", verify.error()));
    // Any failure of the test counts as a missing branch.
    if (verify->ExitCode != 0) {
      if (!makeBranch) return Fail(Error::Wrap(branch + " is gone", kBranchGone));
      auto created = Git(ctx, root_, {"branch", branch});
      if (!created) return Fail(Error::Wrap("git branch create", created.error()));
      if (created->ExitCode != 0) {
        return Fail(Error("git branch create failed: " + created->Stderr));
      }
      made.MadeBranch = true;
    }
  }

  auto added =
      GitOnWorktrees(programs, ctx, root_, {"worktree", "add", wtPath, branch}, Records::Change);
  if (!added) return Fail(Error::Wrap("git worktree add", added.error()));
  if (added->ExitCode != 0) {
    return Fail(Error("git worktree add failed (exit " + std::to_string(added->ExitCode) +
                      "): " + added->Stderr));
  }
  made.WorktreePath = wtPath;
  made.MadeWorktree = true;
  return {};
}

Expected<void> Manager::Undo(const Context& ctx, const std::string& name,
                             const Creation& made) const {
  exec::Executor& programs = *host_->Programs();
  auto exitFailure = [](const std::string& step, const exec::Result& run) {
    return Error(step + " failed (exit " + std::to_string(run.ExitCode) +
                 "): " + std::string(TrimTrailingSpace(run.Stderr)));
  };
  if (made.MadeWorktree) {
    auto removed = GitOnWorktrees(programs, ctx, root_,
                                  {"worktree", "remove", "--force", WorktreePath(root_, name)},
                                  Records::Change);
    if (!removed) return Fail(Error::Wrap("git worktree remove", removed.error()));
    if (removed->ExitCode != 0) return Fail(exitFailure("git worktree remove", *removed));
    (void)GitOnWorktrees(programs, ctx, root_, {"worktree", "prune"}, Records::Change);
  }
  if (made.MadeBranch) {
    auto deleted =
        GitOnWorktrees(programs, ctx, root_, {"branch", "-D", BranchName(name)}, Records::Read);
    if (!deleted) return Fail(Error::Wrap("git branch delete", deleted.error()));
    if (deleted->ExitCode != 0) return Fail(exitFailure("git branch delete", *deleted));
  }
  return {};
}

Expected<Removal> Manager::Remove(const Context& ctx, const std::string& name) const {
  exec::Executor& programs = *host_->Programs();
  const std::string wtPath = WorktreePath(root_, name);
  const std::string branch = BranchName(name);

  auto listing =
      GitOnWorktrees(programs, ctx, root_, {"worktree", "list", "--porcelain"}, Records::Read);
  if (!listing) return Fail(Error::Wrap("git worktree list", listing.error()));
  const ListedWorktree listed =
      listing->ExitCode == 0 ? FindInListing(listing->Stdout, wtPath) : ListedWorktree{};
  Removal removal;
  // A directory of that name that git does not know as this repository's
  // worktree is someone else's, and so is the branch beside it.
  if (listed.State == Listed::No && PathPresent(host_->Files(), wtPath)) {
    removal.NotAWorktree = true;
    return removal;
  }
  // The user locked it to keep it: it stays, and so does its branch, which
  // is checked out there.
  if (listed.State == Listed::Yes && listed.Locked) {
    removal.Locked = true;
    removal.Kept = LockedText(listed, wtPath);
    return removal;
  }

  // Pruning only tidies git's records of vanished directories; whatever
  // happens, the removal goes on.
  (void)GitOnWorktrees(programs, ctx, root_, {"worktree", "prune"}, Records::Change);

  if (listed.State == Listed::Yes) {
    auto removed = GitOnWorktrees(programs, ctx, root_, {"worktree", "remove", "--force", wtPath},
                                  Records::Change);
    if (!removed) return Fail(Error::Wrap("git worktree remove", removed.error()));
    if (removed->ExitCode != 0) {
      // The branch is checked out there: it stays with the worktree.
      removal.Kept = std::string(TrimSpace(removed->Stderr));
      if (removal.Kept.empty()) {
        removal.Kept = "git worktree remove failed (exit " + std::to_string(removed->ExitCode) + ")";
      }
      return removal;
    }
    removal.WorktreePath = wtPath;
  } else if (listed.State == Listed::Prunable) {
    removal.WorktreePath = wtPath;
  }

  // refs/heads/ keeps a tag or remote branch of the same name out of it.
  auto commit = Git(ctx, root_, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  if (!commit) return Fail(Error::Wrap("git rev-parse", commit.error()));
  if (commit->ExitCode != 0) return removal;  // no such branch

  auto deleted = GitOnWorktrees(programs, ctx, root_, {"branch", "-D", branch}, Records::Read);
  if (!deleted) return Fail(Error::Wrap("git branch delete", deleted.error()));
  if (deleted->ExitCode == 0) {
    removal.Branch = branch;
    removal.Commit = std::string(TrimSpace(commit->Stdout));
  }
  return removal;
}

}  // namespace corvalith::worktree
