// The files of this machine: reading a file whole with the stamp that tells
// one version of it from the next, or a piece at a time; writing a new file
// beside another and renaming it over it, locking, making directories,
// following links, and asking what is at a path. The POSIX calls behind
// exec's LocalHost file system (Linux and macOS); stateless and safe from
// any thread. Errors carry the system error number (Error::Errno) and name
// the path: "open /x/state.json: Permission denied".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "os/directory.h"

namespace corvalith::os {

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

// Whether a question about a path follows a symbolic link in its last
// element or is about the link itself.
enum class Links { Follow, Own };

// The whole contents of the regular file at `path`, following symbolic
// links, with its stamp. A missing file fails with Errno() == ENOENT.
// Anything else at the path (a directory, a FIFO, a device) is refused at
// once, without waiting for a writer: "read PATH: not a regular file".
Expected<FileSnapshot> ReadFile(const std::string& path);

// The size of the pieces that ReadChunks hands over.
inline constexpr std::size_t kReadChunkBytes = 64 * 1024;

// Reads the regular file at `path` from its start, following symbolic
// links, and hands its contents to `each` in order, in pieces of exactly
// kReadChunkBytes but the last (never an empty one: an empty file hands
// over none), until the end or until `each` returns false. Holds no more
// than one piece in memory. Refuses and fails as ReadFile does, in its
// words; a read that fails part way fails with "read PATH: <reason>".
Expected<void> ReadChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& each);

// The stamp of the file at `path`, following links; Exists false when
// nothing is there.
Expected<FileStamp> StampOf(const std::string& path);

// What is at `path` (the link itself or what it leads to, as `links`
// says); nothing when nothing is there (also when a parent is no
// directory). Error "stat PATH: <reason>" or "lstat PATH: <reason>".
Expected<std::optional<EntryType>> TypeAt(const std::string& path, Links links);

// An exclusive lock (flock) on a file, held until the object goes away.
class LockedFile {
 public:
  explicit LockedFile(int fd) : fd_(fd) {}
  ~LockedFile();  // closing releases the lock
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

 private:
  int fd_;
};

// Takes an exclusive lock on the file at `path`, creating it (0644 as
// modified by the mask) when it is missing, and waits while another holds
// it. The file stays when the lock is released.
Expected<std::unique_ptr<LockedFile>> LockExclusive(const std::string& path);

// A file being written. Close is called once; after a failed Write or Sync
// the owner still closes it (the destructor closes it quietly otherwise).
class NewFile {
 public:
  NewFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::string& Path() const { return path_; }
  // Writes all of `data`.
  Expected<void> Write(std::string_view data);
  // Flushes the file's contents to stable storage.
  Expected<void> Sync();
  Expected<void> Close();

 private:
  std::string path_;
  int fd_;
};

// Creates a new, empty file with a fresh name that begins with `prefix` in
// directory `dir`, open for writing. Its permission bits are `mode` exactly
// when given, else 0644 as modified by the file-creation mask.
Expected<std::unique_ptr<NewFile>> CreateTemporary(const std::string& dir, std::string_view prefix,
                                                   std::optional<std::uint32_t> mode);

// Creates `dir` and every missing parent with permission bits 0755 as
// modified by the file-creation mask. An existing directory is fine.
Expected<void> CreateDirectories(const std::string& dir);

// The path that `path` finally names once every symbolic link in its last
// element has been followed (relative link targets are taken from the
// link's directory); `path` itself when it is not a link or does not
// exist. The final target need not exist. Fails on a loop of links.
Expected<std::string> ResolveLinks(const std::string& path);

// The absolute path of what `path` names, with every link and every "."
// and ".." resolved (realpath). Error "resolve PATH: <reason>" (ENOENT when
// it does not exist).
Expected<std::string> CanonicalPath(const std::string& path);

// Whether `a` and `b` name the same file (device and inode, links
// followed); false when either is missing. Error "stat PATH: <reason>" for
// any other failure.
Expected<bool> SameFile(const std::string& a, const std::string& b);

// The permission bits (07777) of the file at `path` (following links);
// nullopt when nothing exists there.
Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path);

// Renames `from` to `to`, replacing `to` atomically when it exists.
// Error "rename FROM TO: <reason>".
Expected<void> Rename(const std::string& from, const std::string& to);

// Removes the file (or link) at `path`. Error "remove PATH: <reason>".
Expected<void> RemoveFile(const std::string& path);

// Flushes the directory's entries (a rename in it) to stable storage,
// where the platform allows it.
Expected<void> SyncDirectory(const std::string& dir);

}  // namespace corvalith::os
