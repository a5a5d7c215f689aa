// Reads the directory beside the repository; each entry's own type tells
// directories from links to them.
#include "worktree/discover.h"

#include "worktree/path.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {

// Filters a single directory listing by type and name prefix and builds each record from the name
// alone, so the result keeps the listing's order: nothing here sorts.
Expected<std::vector<DiscoveredWorktree>> DiscoverAll(exec::FileSystem& files,
                                                      const std::string& projectRoot) {
  const std::string parent = DirPart(projectRoot);
  // With the root "/src/app", the entry "app-corvalith-fix" matches and yields the FrontierName
  // "fix".
  const std::string pattern = LastElement(projectRoot) + "-corvalith-";

  auto entries = files.ListDirectory(parent);
  if (!entries) return Fail(entries.error());

  std::vector<DiscoveredWorktree> found;
  for (const exec::DirEntry& entry : *entries) {
    if (entry.Type != exec::EntryType::Directory) continue;
    if (!entry.Name.starts_with(pattern)) continue;
    DiscoveredWorktree wt;
    // The prefix test above keeps this offset within the name.
    wt.FrontierName = entry.Name.substr(pattern.size());
    wt.Path = JoinPath({parent, entry.Name});
    wt.Branch = BranchName(wt.FrontierName);
    const std::string marker = JoinPath({wt.Path, ".claude", "ralph-loop.local.md"});
    auto present = files.TypeOf(marker, exec::Links::Follow);
    // The outer test must come first: it guards the dereference, and the inner one tells a found
    // marker from an absent one.
    wt.HasRalphLoop = present && present->has_value();
    found.push_back(std::move(wt));
  }
  return found;
}

}  // namespace corvalith::worktree
