#include "worktree/changes.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "worktree/path.h"
#include "worktree/records.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {

namespace {

// "<step> failed (exit %d): %s" with git's stderr, trailing white space cut.
Error ExitFailure(std::string_view step, const exec::Result& run) {
  return Error(std::string(step) + " failed (exit " + std::to_string(run.ExitCode) +
               "): " + std::string(TrimTrailingSpace(run.Stderr)));
}

// "<step> failed: %s" with git's own words: stderr, or stdout when git
// said nothing on stderr.
Error PlainFailure(std::string_view step, const exec::Result& run) {
  std::string_view words = TrimTrailingSpace(run.Stderr);
  if (words.empty()) words = TrimTrailingSpace(run.Stdout);
  return Error(std::string(step) + " failed: " + std::string(words));
}

// Calls `fn` on each NUL-terminated field of `text`; a last field without
// its NUL counts too. Returning false from `fn` skips the next field.
template <class Fn>
void ForEachField(std::string_view text, Fn fn) {
  size_t pos = 0;
  bool skip = false;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view field = text.substr(pos, end - pos);
    pos = end + 1;
    if (skip) {
      skip = false;
      continue;
    }
    skip = !fn(field);
  }
}

// The commit the worktree's branch started from: the merge base of its HEAD
// and the repository's current commit.
Expected<std::string> BaseCommit(const Context& ctx, exec::Executor& exec,
                                 const std::string& projectRoot, const std::string& wtPath) {
  auto head = exec.RunDir(ctx, projectRoot, "git", {"rev-parse", "HEAD"});
  if (!head) return Fail(Error::Wrap("git rev-parse HEAD", head.error()));
  if (head->ExitCode != 0) return Fail(ExitFailure("git rev-parse HEAD", *head));

  auto base =
      exec.RunDir(ctx, wtPath, "git", {"merge-base", "HEAD", std::string(TrimSpace(head->Stdout))});
  if (!base) return Fail(Error::Wrap("git merge-base", base.error()));
  if (base->ExitCode != 0) {
    // merge-base says nothing when the two histories share no commit.
    if (TrimTrailingSpace(base->Stderr).empty()) {
      return Fail(Error("git merge-base failed (exit " + std::to_string(base->ExitCode) +
                        "): no common ancestor"));
    }
    return Fail(ExitFailure("git merge-base", *base));
  }
  return std::string(TrimSpace(base->Stdout));
}

// How git, run in the worktree `wtPath`, names the commit that the
// repository at `root` has checked out, as read from git's own files
// without running git: "HEAD" in that repository's top directory itself,
// and "main-worktree/HEAD" in a linked worktree of the repository whose
// main worktree `root` is (its ".git" file names a git directory whose
// common directory, named in that directory's "commondir" file, is
// root/.git). Nothing for any other layout (a submodule, a git directory
// apart from its worktree, a worktree of another repository), whose
// commit is asked of git.
std::optional<std::string> RootCommitFrom(exec::FileSystem& files, const std::string& root,
                                          const std::string& wtPath) {
  auto same = files.SameFile(wtPath, root);
  if (same && *same) return "HEAD";
  const std::string rootGit = root + "/.git";
  if (!files.IsDirectory(rootGit)) return std::nullopt;
  // "gitdir: DIR" and a line feed.
  constexpr std::string_view kGitdir = "gitdir: ";
  auto link = files.ReadFile(wtPath + "/.git");
  if (!link || !link->Contents.starts_with(kGitdir)) return std::nullopt;
  std::string gitDir(TrimTrailingSpace(std::string_view(link->Contents).substr(kGitdir.size())));
  if (gitDir.empty()) return std::nullopt;
  if (gitDir.front() != '/') gitDir = wtPath + "/" + gitDir;
  auto named = files.ReadFile(gitDir + "/commondir");
  if (!named) return std::nullopt;
  std::string common(TrimTrailingSpace(named->Contents));
  if (common.empty()) return std::nullopt;
  // Joined as text and left to the file system to resolve, as git does:
  // ".." after a link leaves the link's target.
  if (common.front() != '/') common = gitDir + "/" + common;
  auto ours = files.SameFile(common, rootGit);
  if (!ours || !*ours) return std::nullopt;
  return "main-worktree/HEAD";
}

// What `git diff <options> <base>` prints in the worktree `wtPath`, <base>
// being the commit its branch left the repository at `projectRoot` at
// (BaseCommit). Where the worktree names the repository's commit itself
// (RootCommitFrom), one git finds the base and diffs against it: `git diff
// <options> --merge-base <commit> --`. Should that fail (a git before 2.30,
// which has no --merge-base, histories with two merge bases, which it
// refuses, or with none), the base is asked of git as BaseCommit does, and
// every failure is that of BaseCommit's steps or "<step>" for the diff.
Expected<std::string> TrackedDiff(const Context& ctx, exec::Executor& exec, exec::FileSystem& files,
                                  const std::string& projectRoot, const std::string& wtPath,
                                  std::vector<std::string> args, std::string_view step) {
  if (auto commit = RootCommitFrom(files, projectRoot, wtPath)) {
    std::vector<std::string> oneStep = args;
    oneStep.insert(oneStep.end(), {"--merge-base", *commit, "--"});
    auto diffed = exec.RunDir(ctx, wtPath, "git", oneStep);
    if (diffed && diffed->ExitCode == 0) return std::move(diffed->Stdout);
  }
  auto base = BaseCommit(ctx, exec, projectRoot, wtPath);
  if (!base) return Fail(base.error());
  args.push_back(*base);
  auto diffed = exec.RunDir(ctx, wtPath, "git", args);
  if (!diffed) return Fail(Error::Wrap(std::string(step), diffed.error()));
  if (diffed->ExitCode != 0) return Fail(ExitFailure(step, *diffed));
  return std::move(diffed->Stdout);
}

// The untracked, not ignored files of the worktree, relative to it. A
// nested repository shows as its directory ("sub/") and is left out: it is
// no file to diff.
Expected<std::vector<std::string>> UntrackedFiles(const Context& ctx, exec::Executor& exec,
                                                  const std::string& wtPath) {
  auto listed =
      exec.RunDir(ctx, wtPath, "git", {"ls-files", "--others", "--exclude-standard", "-z"});
  if (!listed) return Fail(Error::Wrap("git ls-files", listed.error()));
  if (listed->ExitCode != 0) return Fail(ExitFailure("git ls-files", *listed));
  std::vector<std::string> files;
  ForEachField(listed->Stdout, [&](std::string_view path) {
    if (!path.empty() && path.back() != '/') files.emplace_back(path);
    return true;
  });
  return files;
}

// Runs the added-file diff of each of `files`: one git per file, several at
// a time when there are many.
std::vector<Expected<exec::Result>> RunAddedFileDiffs(const Context& ctx, exec::Executor& exec,
                                                      const std::string& wtPath,
                                                      const std::vector<std::string>& files) {
  constexpr size_t kFilesPerWorker = 4;
  constexpr size_t kMaxWorkers = 8;
  std::vector<Expected<exec::Result>> results(files.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      results[i] = exec.RunDir(
          ctx, wtPath, "git",
          {"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", files[i]});
    }
  };
  size_t helpers = std::min(kMaxWorkers, files.size() / kFilesPerWorker);
  std::vector<std::thread> workers;
  try {
    for (size_t i = 1; i < helpers; ++i) workers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started and this one do the rest.
  }
  work();
  for (auto& w : workers) w.join();
  return results;
}

}  // namespace

std::string FormatDiffStat(const DiffStat& stat) {
  if (stat.Files == 0) return "";
  std::string out =
      std::to_string(stat.Files) + (stat.Files == 1 ? " file" : " files") + " changed";
  // Like git: a diff without line changes still names both counts.
  if (stat.Added != 0 || stat.Removed == 0) {
    out +=
        ", " + std::to_string(stat.Added) + (stat.Added == 1 ? " insertion(+)" : " insertions(+)");
  }
  if (stat.Removed != 0 || stat.Added == 0) {
    out += ", " + std::to_string(stat.Removed) +
           (stat.Removed == 1 ? " deletion(-)" : " deletions(-)");
  }
  return out;
}

DiffStat ParseDiffStat(std::string_view text) {
  DiffStat stat;
  bool inHunk = false;
  ForEachLine(text, [&](std::string_view line) {
    if (line.starts_with("diff --git ")) {
      ++stat.Files;
      inHunk = false;
    } else if (line.starts_with("@@")) {
      inHunk = true;
    } else if (inHunk && !line.empty()) {
      if (line[0] == '+') ++stat.Added;
      if (line[0] == '-') ++stat.Removed;
    }
  });
  return stat;
}

Expected<WorktreeDiff> Changes::Diff(const Context& ctx, const std::string& wtPath) const {
  exec::Executor& exec = *host_->Programs();
  auto tracked = TrackedDiff(ctx, exec, host_->Files(), root_, wtPath,
                             {"diff", "--no-color", "--no-ext-diff"}, "git diff");
  if (!tracked) return Fail(tracked.error());

  auto untracked = UntrackedFiles(ctx, exec, wtPath);
  if (!untracked) return Fail(untracked.error());

  WorktreeDiff diff;
  diff.Text = std::move(*tracked);
  for (auto& added : RunAddedFileDiffs(ctx, exec, wtPath, *untracked)) {
    if (!added) return Fail(Error::Wrap("git diff --no-index", added.error()));
    // Exit 1 means the file differs from nothing, as every new file does.
    if (added->ExitCode != 0 && added->ExitCode != 1) {
      return Fail(ExitFailure("git diff --no-index", *added));
    }
    diff.Text += added->Stdout;
  }
  diff.Stat = ParseDiffStat(diff.Text);
  return diff;
}

namespace {

// A count in numstat's output: decimal digits, or "-" for a binary file
// (0).
int NumstatCount(std::string_view text) {
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(value);
}

// The lines of the file at `path` as git counts them for an added file;
// 0 for a binary file or one that cannot be read. Read a piece at a time,
// so that a big file (a log of gigabytes) costs no memory of its size, and
// no further than its binary probe when that finds a NUL byte.
int LinesOfFile(exec::FileSystem& files, const std::string& path) {
  constexpr size_t kBinaryProbe = 8000;  // as much as git looks at
  size_t probed = 0;
  bool binary = false;
  long long lines = 0;
  char last = '\n';
  auto read = files.ReadChunks(path, [&](std::string_view piece) {
    if (probed < kBinaryProbe) {
      const std::string_view probe = piece.substr(0, kBinaryProbe - probed);
      probed += probe.size();
      binary = probe.find('\0') != std::string_view::npos;
      if (binary) return false;
    }
    lines += std::count(piece.begin(), piece.end(), '\n');
    if (!piece.empty()) last = piece.back();
    return true;
  });
  if (!read || binary) return 0;
  if (last != '\n') ++lines;
  return lines > INT_MAX ? INT_MAX : static_cast<int>(lines);
}

}  // namespace

Expected<DiffStat> Changes::CountChangedLines(const Context& ctx, const std::string& wtPath) const {
  exec::Executor& exec = *host_->Programs();
  auto tracked =
      TrackedDiff(ctx, exec, host_->Files(), root_, wtPath,
                  {"diff", "--numstat", "-z", "--no-color", "--no-ext-diff"}, "git diff --numstat");
  if (!tracked) return Fail(tracked.error());

  DiffStat stat;
  // "ADDED\tREMOVED\tPATH\0", or for a rename "ADDED\tREMOVED\t\0FROM\0TO\0".
  bool skipPaths = false;
  int pathsToSkip = 0;
  ForEachField(*tracked, [&](std::string_view field) {
    if (skipPaths) {
      if (--pathsToSkip == 0) skipPaths = false;
      return true;
    }
    const size_t firstTab = field.find('\t');
    if (firstTab == std::string_view::npos) return true;
    const size_t secondTab = field.find('\t', firstTab + 1);
    if (secondTab == std::string_view::npos) return true;
    ++stat.Files;
    stat.Added += NumstatCount(field.substr(0, firstTab));
    stat.Removed += NumstatCount(field.substr(firstTab + 1, secondTab - firstTab - 1));
    if (secondTab + 1 == field.size()) {
      skipPaths = true;
      pathsToSkip = 2;
    }
    return true;
  });

  auto untracked = UntrackedFiles(ctx, exec, wtPath);
  if (!untracked) return Fail(untracked.error());
  for (const std::string& file : *untracked) {
    ++stat.Files;
    stat.Added += LinesOfFile(host_->Files(), JoinPath({wtPath, file}));
  }
  return stat;
}

Expected<int> Changes::PendingChanges(const Context& ctx, const std::string& wtPath) const {
  exec::Executor& exec = *host_->Programs();
  auto status =
      exec.RunDir(ctx, wtPath, "git", {"status", "--porcelain=v1", "-z", "--untracked-files=all"});
  if (!status) return Fail(Error::Wrap("git status", status.error()));
  if (status->ExitCode != 0) return Fail(ExitFailure("git status", *status));
  int count = 0;
  ForEachField(status->Stdout, [&](std::string_view entry) {
    if (entry.empty()) return true;
    ++count;
    // "XY to\0from\0": a rename or copy is followed by its source path.
    bool moved = entry.size() >= 2 &&
                 (entry[0] == 'R' || entry[0] == 'C' || entry[1] == 'R' || entry[1] == 'C');
    return !moved;
  });
  return count;
}

namespace {

// The number that `git rev-list --count <args>` prints, run in `dir`.
Expected<int> CountCommits(const Context& ctx, exec::Executor& exec, const std::string& dir,
                           std::vector<std::string> args) {
  args.insert(args.begin(), {"rev-list", "--count"});
  auto run = exec.RunDir(ctx, dir, "git", args);
  if (!run) return Fail(Error::Wrap("git rev-list", run.error()));
  if (run->ExitCode != 0) return Fail(ExitFailure("git rev-list", *run));
  const std::string text(TrimSpace(run->Stdout));
  char* end = nullptr;
  const long count = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || count < 0 || count > INT_MAX) {
    return Fail(Error("git rev-list: not a count: " + text));
  }
  return static_cast<int>(count);
}

// Whether the local branch `branch` exists in `projectRoot`.
Expected<bool> BranchExists(const Context& ctx, exec::Executor& exec,
                            const std::string& projectRoot, const std::string& branch) {
  auto run = exec.RunDir(ctx, projectRoot, "git",
                         {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch});
  if (!run) return Fail(Error::Wrap("git rev-parse", run.error()));
  return run->ExitCode == 0;
}

}  // namespace

Expected<int> Changes::UnpushedCommits(const Context& ctx, const std::string& branch) const {
  exec::Executor& exec = *host_->Programs();
  const std::string& projectRoot = root_;
  auto exists = BranchExists(ctx, exec, projectRoot, branch);
  if (!exists) return Fail(exists.error());
  if (!*exists) return 0;
  return CountCommits(ctx, exec, projectRoot, {"refs/heads/" + branch, "--not", "--remotes"});
}

Expected<AtRisk> Changes::WorkAtRisk(const Context& ctx, const std::string& name) const {
  exec::Executor& exec = *host_->Programs();
  const std::string& projectRoot = root_;
  const std::string wtPath = WorktreePath(projectRoot, name);
  const std::string branch = BranchName(name);
  AtRisk risk;

  auto listing = GitOnWorktrees(exec, ctx, projectRoot, {"worktree", "list", "--porcelain"},
                                Records::Read);
  if (!listing) return Fail(Error::Wrap("git worktree list", listing.error()));
  // A listed worktree whose directory is gone has nothing uncommitted left;
  // a directory git does not list may be another repository's.
  if (listing->ExitCode == 0 && ListsWorktree(listing->Stdout, wtPath) &&
      host_->Files().IsDirectory(wtPath)) {
    auto pending = PendingChanges(ctx, wtPath);
    if (!pending) return Fail(pending.error());
    risk.PendingFiles = *pending;
  }

  auto exists = BranchExists(ctx, exec, projectRoot, branch);
  if (!exists) return Fail(exists.error());
  if (!*exists) return risk;
  const std::string ref = "refs/heads/" + branch;
  auto unpushed = CountCommits(ctx, exec, projectRoot, {ref, "--not", "--remotes"});
  if (!unpushed) return Fail(unpushed.error());
  risk.UnpushedCommits = *unpushed;
  // --exclude takes the name without refs/heads/ and holds for the next
  // --branches only.
  auto only =
      CountCommits(ctx, exec, projectRoot,
                   {ref, "--not", "--exclude=" + branch, "--branches", "--remotes", "--tags"});
  if (!only) return Fail(only.error());
  risk.OnlyOnBranch = *only;
  return risk;
}

Expected<bool> Changes::CommitAll(const Context& ctx, const std::string& wtPath,
                                  const std::string& message) const {
  exec::Executor& exec = *host_->Programs();
  auto added = exec.RunDir(ctx, wtPath, "git", {"add", "-A"});
  if (!added) return Fail(Error::Wrap("git add", added.error()));
  if (added->ExitCode != 0) return Fail(PlainFailure("git add", *added));

  // Exit 0: the index matches HEAD, so there is nothing to commit.
  auto staged = exec.RunDir(ctx, wtPath, "git", {"diff", "--cached", "--quiet"});
  if (!staged) return Fail(Error::Wrap("git diff --cached", staged.error()));
  if (staged->ExitCode == 0) return false;
  if (staged->ExitCode != 1) return Fail(ExitFailure("git diff --cached", *staged));

  auto committed = exec.RunDir(ctx, wtPath, "git", {"commit", "-q", "-m", message});
  if (!committed) return Fail(Error::Wrap("git commit", committed.error()));
  if (committed->ExitCode != 0) return Fail(PlainFailure("git commit", *committed));
  return true;
}

namespace {

constexpr const char* kBatchSsh = "ssh -o BatchMode=yes";

// The variables that keep a push from asking anything on the terminal,
// where it would break into a full-screen program: git's own prompt for a
// user name or password is off, and ssh runs in batch mode (no passphrase
// or host-key question) unless the user chose an ssh command of their own
// (GIT_SSH_COMMAND or GIT_SSH in the host's environment `vars`,
// core.sshCommand in the configuration), which is then kept as it is.
Expected<exec::EnvOverrides> PushEnvironment(const Context& ctx, exec::Executor& exec,
                                             exec::Environment& vars,
                                             const std::string& projectRoot) {
  exec::EnvOverrides env = {{"GIT_TERMINAL_PROMPT", "0"}};
  if (vars.Variable("GIT_SSH_COMMAND") || vars.Variable("GIT_SSH")) return env;
  auto configured = exec.RunDir(ctx, projectRoot, "git", {"config", "core.sshCommand"});
  if (!configured) return Fail(Error::Wrap("git config", configured.error()));
  // Exit 1 is git's answer for a key that is not set.
  if (configured->ExitCode == 0) return env;
  if (configured->ExitCode != 1) return Fail(ExitFailure("git config", *configured));
  env.emplace_back("GIT_SSH_COMMAND", kBatchSsh);
  return env;
}

}  // namespace

namespace {

// The remote that Push would use for `branch`, or nothing when the
// repository has none.
Expected<std::optional<std::string>> FindRemote(const Context& ctx, exec::Executor& exec,
                                                const std::string& projectRoot,
                                                const std::string& branch) {
  using Found = std::optional<std::string>;
  auto configured =
      exec.RunDir(ctx, projectRoot, "git", {"config", "branch." + branch + ".remote"});
  if (!configured) return Fail(Error::Wrap("git config", configured.error()));
  // Exit 1 is git's answer for a key that is not set.
  if (configured->ExitCode != 0 && configured->ExitCode != 1) {
    return Fail(ExitFailure("git config", *configured));
  }
  if (configured->ExitCode == 0) {
    std::string_view name = TrimSpace(configured->Stdout);
    if (!name.empty()) return Found(std::string(name));
  }

  auto remotes = exec.RunDir(ctx, projectRoot, "git", {"remote"});
  if (!remotes) return Fail(Error::Wrap("git remote", remotes.error()));
  if (remotes->ExitCode != 0) return Fail(ExitFailure("git remote", *remotes));
  std::string first;
  bool hasOrigin = false;
  ForEachLine(remotes->Stdout, [&](std::string_view line) {
    line = TrimSpace(line);
    if (line.empty()) return;
    if (line == "origin") hasOrigin = true;
    if (first.empty()) first = line;
  });
  if (hasOrigin) return Found("origin");
  if (first.empty()) return Found();
  return Found(std::move(first));
}

}  // namespace

Expected<std::string> Changes::PushRemote(const Context& ctx, const std::string& branch) const {
  auto remote = FindRemote(ctx, *host_->Programs(), root_, branch);
  if (!remote) return Fail(remote.error());
  if (!*remote) return Fail(Error("no remote: the repository has no remote to push to"));
  return std::move(**remote);
}

Expected<std::optional<std::string>> Changes::RemoteWithBranch(const Context& ctx,
                                                               const std::string& branch) const {
  using Found = std::optional<std::string>;
  exec::Executor& exec = *host_->Programs();
  const std::string& projectRoot = root_;
  auto remote = FindRemote(ctx, exec, projectRoot, branch);
  if (!remote) return Fail(remote.error());
  if (!*remote) return Found();
  auto env = PushEnvironment(ctx, exec, host_->Env(), projectRoot);
  if (!env) return Fail(env.error());
  auto listed = exec.RunDirEnv(ctx, projectRoot, "git",
                               {"ls-remote", "--exit-code", "--heads", **remote,
                                "refs/heads/" + branch},
                               *env);
  if (!listed) return Fail(Error::Wrap("git ls-remote", listed.error()));
  // --exit-code: 2 when no ref matched.
  if (listed->ExitCode == 2) return Found();
  if (listed->ExitCode != 0) return Fail(PlainFailure("git ls-remote", *listed));
  return remote;
}

Expected<void> Changes::FetchBranch(const Context& ctx, const std::string& remote,
                                    const std::string& branch) const {
  exec::Executor& exec = *host_->Programs();
  const std::string& projectRoot = root_;
  auto env = PushEnvironment(ctx, exec, host_->Env(), projectRoot);
  if (!env) return Fail(env.error());
  const std::string ref = "refs/heads/" + branch;
  auto fetched =
      exec.RunDirEnv(ctx, projectRoot, "git", {"fetch", "--no-tags", remote, ref + ":" + ref}, *env);
  if (!fetched) return Fail(Error::Wrap("git fetch", fetched.error()));
  if (fetched->ExitCode != 0) return Fail(PlainFailure("git fetch", *fetched));
  return {};
}

Expected<std::string> Changes::Push(const Context& ctx, const std::string& wtPath,
                                    const std::string& branch) const {
  exec::Executor& exec = *host_->Programs();
  auto remote = PushRemote(ctx, branch);
  if (!remote) return Fail(remote.error());
  auto env = PushEnvironment(ctx, exec, host_->Env(), root_);
  if (!env) return Fail(env.error());
  auto pushed = exec.RunDirEnv(ctx, wtPath, "git", {"push", "-u", *remote, branch}, *env);
  if (!pushed) return Fail(Error::Wrap("git push", pushed.error()));
  if (pushed->ExitCode != 0) return Fail(PlainFailure("git push", *pushed));
  return std::move(*remote);
}

Expected<void> Changes::RemoveKeepBranch(const Context& ctx, const std::string& name) const {
  exec::Executor& exec = *host_->Programs();
  const std::string& projectRoot = root_;
  auto removed =
      GitOnWorktrees(exec, ctx, projectRoot, {"worktree", "remove", WorktreePath(projectRoot, name)},
                     Records::Change);
  if (!removed) return Fail(Error::Wrap("git worktree remove", removed.error()));
  if (removed->ExitCode != 0) return Fail(PlainFailure("git worktree remove", *removed));
  // Only tidies git's records of worktrees whose directories are gone.
  (void)GitOnWorktrees(exec, ctx, projectRoot, {"worktree", "prune"}, Records::Change);
  return {};
}

}  // namespace corvalith::worktree
