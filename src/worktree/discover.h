// Worktree discovery: finds the instance worktrees of a repository by
// listing the directory that holds it, without asking git or the state file,
// so it also finds worktrees the monitor has forgotten.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "exec/file_system.h"

namespace corvalith::worktree {

struct DiscoveredWorktree {
  std::string Path;          // parent directory of the root joined with the entry's name
  std::string Branch;        // BranchName(FrontierName)
  std::string FrontierName;  // the entry's name without "<project>-corvalith-"; may be empty
  // <Path>/.claude/ralph-loop.local.md exists (any kind of object, links
  // followed).
  bool HasRalphLoop = false;

  bool operator==(const DiscoveredWorktree&) const = default;
};

// Every directory beside `projectRoot` in `files` (by the entry's own
// type: links are skipped) whose name begins with LastElement(projectRoot) + "-corvalith-",
// in ascending byte order of names. A failed read of the parent directory is
// returned as the system reported it ("open /src: Permission denied", with
// its errno); a failed look at the marker only makes HasRalphLoop false.
// Runs no program, keeps no state and may run at any time.
Expected<std::vector<DiscoveredWorktree>> DiscoverAll(exec::FileSystem& files,
                                                      const std::string& projectRoot);

}  // namespace corvalith::worktree
