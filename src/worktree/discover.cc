// Reads the directory beside the repository; each entry's own type tells
// directories from links to them.
#include "worktree/discover.h"

#include <sys/stat.h>

#include "os/directory.h"
#include "worktree/path.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {

namespace {

// Whether anything at all is at `path`, links followed.
bool PathPresent(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

Expected<std::vector<DiscoveredWorktree>> DiscoverAll(const std::string& projectRoot) {
  const std::string parent = DirPart(projectRoot);
  const std::string pattern = LastElement(projectRoot) + "-corvalith-";

  auto entries = os::ListDirectory(parent);
  if (!entries) return Fail(entries.error());

  std::vector<DiscoveredWorktree> found;
  for (const os::DirEntry& entry : *entries) {
    if (entry.Type != os::EntryType::Directory) continue;
    if (!entry.Name.starts_with(pattern)) continue;
    DiscoveredWorktree wt;
    wt.FrontierName = entry.Name.substr(pattern.size());
    wt.Path = JoinPath({parent, entry.Name});
    wt.Branch = BranchName(wt.FrontierName);
    wt.HasRalphLoop = PathPresent(JoinPath({wt.Path, ".claude", "ralph-loop.local.md"}));
    found.push_back(std::move(wt));
  }
  return found;
}

}  // namespace corvalith::worktree
