// FileSystem: the few file operations that the state store is built from,
// behind an interface so that tests can make any single step fail (a full
// disk on write, a failing sync or rename) without touching the real disk's
// behaviour. DefaultFileSystem() is the real one; it is stateless and may be
// used from any number of threads. Errors carry the system error number
// (Error::Errno) and name the path: "open /x/state.json: Permission denied".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvalith::session {

// A file being written. Close is called once; after a failed Write or Sync
// the owner still closes it (the destructor closes it quietly otherwise).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual const std::string& Path() const = 0;
  // Writes all of `data`.
  virtual Expected<void> Write(std::string_view data) = 0;
  // Flushes the file's contents to stable storage.
  virtual Expected<void> Sync() = 0;
  virtual Expected<void> Close() = 0;
};

// What tells one version of a file from another: a rename over it, a
// rewrite or its deletion changes it.
struct FileStamp {
  bool Exists = false;
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;  // the modification time, nanoseconds since the epoch

  bool operator==(const FileStamp&) const = default;
};

// A file read whole, and the stamp of the very file that was read.
struct FileSnapshot {
  std::string Contents;
  FileStamp Stamp;
};

// An exclusive lock on a file, held until the object goes away.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The whole contents of the regular file at `path`, following symbolic
  // links, with its stamp. A missing file fails with Errno() == ENOENT.
  // Anything else at the path (a directory, a FIFO, a device) is refused at
  // once, without waiting for a writer: "read PATH: not a regular file".
  virtual Expected<FileSnapshot> ReadFile(const std::string& path) = 0;

  // The stamp of the file at `path`, following links; Exists false when
  // nothing is there.
  virtual Expected<FileStamp> Stamp(const std::string& path) = 0;

  // Takes an exclusive lock (flock) on the file at `path`, creating it
  // (0644 as modified by the mask) when it is missing, and waits while
  // another holds it. The file stays when the lock is released.
  virtual Expected<std::unique_ptr<FileLock>> LockExclusive(const std::string& path) = 0;

  // The names of the entries of the directory `dir`, "." and ".." left out,
  // in no particular order.
  virtual Expected<std::vector<std::string>> ListDirectory(const std::string& dir) = 0;

  // Creates `dir` and every missing parent with permission bits 0755 as
  // modified by the file-creation mask. An existing directory is fine.
  virtual Expected<void> CreateDirectories(const std::string& dir) = 0;

  // The path that `path` finally names once every symbolic link in its last
  // element has been followed (relative link targets are taken from the
  // link's directory); `path` itself when it is not a link or does not
  // exist. The final target need not exist. Fails on a loop of links.
  virtual Expected<std::string> ResolveLinks(const std::string& path) = 0;

  // The permission bits (07777) of the file at `path` (following links);
  // nullopt when nothing exists there.
  virtual Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) = 0;

  // Whether anything (a link included, dangling or not) exists at `path`.
  virtual Expected<bool> Exists(const std::string& path) = 0;

  // Creates a new, empty file with a fresh name that begins with `prefix`
  // in directory `dir`, open for writing. Its permission bits are `mode`
  // exactly when given, else 0644 as modified by the file-creation mask.
  virtual Expected<std::unique_ptr<WritableFile>> CreateTemporary(
      const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) = 0;

  // Renames `from` to `to`, replacing `to` atomically when it exists.
  virtual Expected<void> Rename(const std::string& from, const std::string& to) = 0;

  virtual Expected<void> Remove(const std::string& path) = 0;

  // Flushes the directory's entries (a rename in it) to stable storage,
  // where the platform allows it.
  virtual Expected<void> SyncDirectory(const std::string& dir) = 0;
};

// The real file system. Shared, stateless.
std::shared_ptr<FileSystem> DefaultFileSystem();

// The current user's home directory: HOME when it is set and not empty,
// else the home directory of the user's account entry; "" when neither is
// known.
std::string HomeDirectory();

}  // namespace corvalith::session
