// Reads the directory beside the repository through the POSIX directory
// calls, which report each entry's own type without following links.
#include "worktree/discover.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "worktree/path.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {

namespace {

struct Entry {
  std::string name;
  bool isDirectory = false;
};

// Whether the entry is itself a directory; links, even to directories, are
// not. Where the file system gives no type in the listing, lstat tells.
bool EntryIsDirectory(const std::string& parent, const dirent& entry) {
#ifdef DT_UNKNOWN
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
#endif
  struct stat st {};
  std::string path = JoinPath({parent, entry.d_name});
  if (lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode);
}

// Every entry of `dir` but "." and "..", sorted by name in byte order.
Expected<std::vector<Entry>> ReadEntries(const std::string& dir) {
  DIR* handle = opendir(dir.c_str());
  if (handle == nullptr) return Fail(Error::FromErrno(errno, "open " + dir));
  std::vector<Entry> entries;
  while (true) {
    errno = 0;
    const dirent* entry = readdir(handle);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({name, EntryIsDirectory(dir, *entry)});
  }
  const int readErrno = errno;
  closedir(handle);
  if (readErrno != 0) return Fail(Error::FromErrno(readErrno, "read " + dir));
  // std::string compares its characters as unsigned bytes.
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return entries;
}

// Whether anything at all is at `path`, links followed.
bool PathPresent(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

Expected<std::vector<DiscoveredWorktree>> DiscoverAll(const std::string& projectRoot) {
  const std::string parent = DirPart(projectRoot);
  const std::string pattern = LastElement(projectRoot) + "-corvalith-";

  auto entries = ReadEntries(parent);
  if (!entries) return Fail(entries.error());

  std::vector<DiscoveredWorktree> found;
  for (const Entry& entry : *entries) {
    if (!entry.isDirectory) continue;
    if (!entry.name.starts_with(pattern)) continue;
    DiscoveredWorktree wt;
    wt.FrontierName = entry.name.substr(pattern.size());
    wt.Path = JoinPath({parent, entry.name});
    wt.Branch = BranchName(wt.FrontierName);
    wt.HasRalphLoop = PathPresent(JoinPath({wt.Path, ".claude", "ralph-loop.local.md"}));
    found.push_back(std::move(wt));
  }
  return found;
}

}  // namespace corvalith::worktree
