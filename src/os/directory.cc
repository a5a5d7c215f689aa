/*
 * Lists a directory with the type of each entry, and checks that a path is a directory. The
 * listing takes types from readdir where it can and pays for an lstat per entry only where the
 * file system reports none. Any read error discards the whole list, so callers never get a partial
 * one.
 */
#include "os/directory.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace corvalith::os {

namespace {

EntryType FromMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

// The entry's own type; where the file system gives none in the listing,
// lstat tells.
EntryType TypeOf(const std::string& dir, const dirent& entry) {
#ifdef DT_UNKNOWN
  switch (entry.d_type) {
    case DT_DIR:
      return EntryType::Directory;
    case DT_REG:
      return EntryType::Regular;
    case DT_LNK:
      return EntryType::Link;
    case DT_UNKNOWN:
      break;
    default:
      return EntryType::Other;
  }
#endif
  struct stat st {};
  const std::string path = dir.ends_with('/') ? dir + entry.d_name : dir + "/" + entry.d_name;
  // An entry removed since it was listed ends up here as Other; it does not fail the listing.
  if (::lstat(path.c_str(), &st) != 0) return EntryType::Other;
  return FromMode(st.st_mode);
}

}  // namespace

Expected<std::vector<DirEntry>> ListDirectory(const std::string& dir) {
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return Fail(Error::FromErrno(errno, "open " + dir));
  std::vector<DirEntry> entries;
  while (true) {
    // readdir returns null both at the end and on failure; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(handle);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    entries.push_back({std::move(name), TypeOf(dir, *entry)});
  }
  // Saved because closedir may change errno.
  const int readErrno = errno;
  ::closedir(handle);
  if (readErrno != 0) return Fail(Error::FromErrno(readErrno, "read " + dir));
  // std::string compares its characters as unsigned bytes.
  std::sort(entries.begin(), entries.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.Name < b.Name; });
  return entries;
}

Expected<void> CheckDirectory(const std::string& dir) {
  struct stat st {};
  // stat follows links, so a link to a directory passes.
  if (::stat(dir.c_str(), &st) != 0) return Fail(Error::FromErrno(errno, "chdir " + dir));
  if (!S_ISDIR(st.st_mode)) return Fail(Error::FromErrno(ENOTDIR, "chdir " + dir));
  return {};
}

}  // namespace corvalith::os
