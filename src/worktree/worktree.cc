#include "worktree/worktree.h"

#include <string_view>

#include "base/strings.h"
#include "worktree/path.h"

namespace corvalith::worktree {

namespace {

enum class Listed { No, Yes, Prunable };

// Whether `listing` (the output of `git worktree list --porcelain`) names
// the worktree `wtPath`, and whether git marks that entry "prunable" (its
// directory is gone, deleted by hand say, so it cannot be handed out). The
// path must make up a whole line, alone or after "worktree ": a bare
// substring test would take app-corvalith-auth for registered as soon as
// app-corvalith-auth2 is, and then hand out a directory that does not exist.
Listed FindInListing(std::string_view listing, std::string_view wtPath) {
  constexpr std::string_view kField = "worktree ";
  bool inEntry = false;
  size_t pos = 0;
  while (pos < listing.size()) {
    size_t end = listing.find('\n', pos);
    if (end == std::string_view::npos) end = listing.size();
    std::string_view line = listing.substr(pos, end - pos);
    pos = end + 1;
    if (inEntry) {
      if (line.empty() || line.substr(0, kField.size()) == kField) return Listed::Yes;
      if (line.substr(0, 8) == "prunable") return Listed::Prunable;
      continue;
    }
    if (line.substr(0, kField.size()) == kField) line.remove_prefix(kField.size());
    if (line == wtPath) inEntry = true;
  }
  return inEntry ? Listed::Yes : Listed::No;
}

}  // namespace

std::string BranchName(std::string_view siteName) { return "corvalith/" + std::string(siteName); }

std::string WorktreePath(std::string_view projectRoot, std::string_view siteName) {
  std::string base = LastElement(projectRoot) + "-corvalith-" + std::string(siteName);
  return JoinPath({DirPart(projectRoot), base});
}

Expected<std::string> Manager::ProjectRoot(const Context& ctx, const std::string& fromDir) const {
  auto run = exec_->RunDir(ctx, fromDir, "git", {"rev-parse", "--show-toplevel"});
  if (!run) return Fail(Error::Wrap("git rev-parse --show-toplevel", run.error()));
  if (run->ExitCode != 0) return Fail(Error("not a git repository: " + run->Stderr));
  return std::string(TrimSpace(run->Stdout));
}

bool Manager::Exists(const Context& ctx, const std::string& projectRoot,
                     const std::string& wtPath) const {
  auto run = exec_->RunDir(ctx, projectRoot, "git", {"worktree", "list", "--porcelain"});
  if (!run) return false;
  return FindInListing(run->Stdout, wtPath) != Listed::No;
}

Expected<std::string> Manager::Create(const Context& ctx, const std::string& projectRoot,
                                      const std::string& siteName) const {
  const std::string wtPath = WorktreePath(projectRoot, siteName);
  const std::string branch = BranchName(siteName);
  auto listing = exec_->RunDir(ctx, projectRoot, "git", {"worktree", "list", "--porcelain"});
  const Listed listed = listing ? FindInListing(listing->Stdout, wtPath) : Listed::No;
  if (listed == Listed::Yes) return wtPath;
  // A registered worktree whose directory is gone would start the agent
  // nowhere: drop git's record of it and make it anew.
  if (listed == Listed::Prunable)
    (void)exec_->RunDir(ctx, projectRoot, "git", {"worktree", "prune"});

  auto verify = exec_->RunDir(ctx, projectRoot, "git", {"rev-parse", "--verify", branch});
  if (!verify) return Fail(Error::Wrap("git rev-parse", verify.error()));
  // Any failure of the test counts as a missing branch.
  if (verify->ExitCode != 0) {
    auto made = exec_->RunDir(ctx, projectRoot, "git", {"branch", branch});
    if (!made) return Fail(Error::Wrap("git branch create", made.error()));
    if (made->ExitCode != 0) return Fail(Error("git branch create failed: " + made->Stderr));
  }

  auto added = exec_->RunDir(ctx, projectRoot, "git", {"worktree", "add", wtPath, branch});
  if (!added) return Fail(Error::Wrap("git worktree add", added.error()));
  if (added->ExitCode != 0) {
    return Fail(Error("git worktree add failed (exit " + std::to_string(added->ExitCode) +
                      "): " + added->Stderr));
  }
  return wtPath;
}

Expected<void> Manager::Remove(const Context& ctx, const std::string& projectRoot,
                               const std::string& siteName) const {
  const std::string wtPath = WorktreePath(projectRoot, siteName);
  const std::string branch = BranchName(siteName);

  // Pruning only tidies git's records of vanished directories; whatever
  // happens, the removal goes on.
  (void)exec_->RunDir(ctx, projectRoot, "git", {"worktree", "prune"});

  // A worktree or branch that is already gone makes git exit non-zero; that
  // is no failure of the removal.
  auto removed = exec_->RunDir(ctx, projectRoot, "git", {"worktree", "remove", "--force", wtPath});
  if (!removed) return Fail(Error::Wrap("git worktree remove", removed.error()));

  auto deleted = exec_->RunDir(ctx, projectRoot, "git", {"branch", "-D", branch});
  if (!deleted) return Fail(Error::Wrap("git branch delete", deleted.error()));
  return {};
}

}  // namespace corvalith::worktree
