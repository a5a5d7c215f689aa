// FileSystem: the files and directories of a host, as the domain reads and
// writes them: the state store's few steps (read a file whole with its
// stamp, write a new file beside it, sync it and rename it over it, under
// a lock), reading a file of any size a piece at a time (the lines of an
// untracked file in a worktree), and the questions the worktree and
// session code asks of paths (what is there, where links lead, what a
// directory holds). Behind an interface so that tests can make any single
// step fail (a full disk on write, a failing sync or rename) and another
// host can serve its own files. Every implementation may be used from any
// number of threads. Errors carry the system error number (Error::Errno)
// and name the path: "open /x/state.json: Permission denied".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "os/directory.h"
#include "os/file_system.h"

namespace corvalith::exec {

using os::DirEntry;
using os::EntryType;
using os::FileSnapshot;
using os::FileStamp;
using os::kReadChunkBytes;
using os::Links;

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

  // Reads the regular file at `path` from its start, following symbolic
  // links, and hands its contents to `each` in order, in pieces of at most
  // kReadChunkBytes (never an empty one), until the end or until `each`
  // returns false, which ends the reading without an error: only a piece
  // at a time is held, however big the file. Refuses and fails as ReadFile
  // does, in its words; a read that fails part way, after some pieces,
  // fails with "read PATH: <reason>".
  virtual Expected<void> ReadChunks(const std::string& path,
                                    const std::function<bool(std::string_view)>& each) = 0;

  // The stamp of the file at `path`, following links; Exists false when
  // nothing is there.
  virtual Expected<FileStamp> Stamp(const std::string& path) = 0;

  // What is at `path`: the link itself or what it leads to, as `links`
  // says; nothing when nothing is there (a parent that is no directory
  // included). Error "stat PATH: <reason>" or "lstat PATH: <reason>".
  virtual Expected<std::optional<EntryType>> TypeOf(const std::string& path, Links links) = 0;

  // Takes an exclusive lock (flock) on the file at `path`, creating it
  // (0644 as modified by the mask) when it is missing, and waits while
  // another holds it. The file stays when the lock is released.
  virtual Expected<std::unique_ptr<FileLock>> LockExclusive(const std::string& path) = 0;

  // The entries of the directory `dir`, "." and ".." left out, sorted by
  // name in byte order, each with its own type (links not followed).
  // Errors: "open DIR: <reason>" and "read DIR: <reason>".
  virtual Expected<std::vector<DirEntry>> ListDirectory(const std::string& dir) = 0;

  // Creates `dir` and every missing parent with permission bits 0755 as
  // modified by the file-creation mask. An existing directory is fine.
  virtual Expected<void> CreateDirectories(const std::string& dir) = 0;

  // The path that `path` finally names once every symbolic link in its last
  // element has been followed (relative link targets are taken from the
  // link's directory); `path` itself when it is not a link or does not
  // exist. The final target need not exist. Fails on a loop of links.
  virtual Expected<std::string> ResolveLinks(const std::string& path) = 0;

  // The absolute path of what `path` names, every link and every "." and
  // ".." resolved. Error "resolve PATH: <reason>" (ENOENT when nothing is
  // there).
  virtual Expected<std::string> Canonical(const std::string& path) = 0;

  // Whether `a` and `b` name the same file, links followed; false when
  // either is missing. Error "stat PATH: <reason>" for any other failure.
  virtual Expected<bool> SameFile(const std::string& a, const std::string& b) = 0;

  // The permission bits (07777) of the file at `path` (following links);
  // nullopt when nothing exists there.
  virtual Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) = 0;

  // Creates a new, empty file with a fresh name that begins with `prefix`
  // in directory `dir`, open for writing. Its permission bits are `mode`
  // exactly when given, else 0644 as modified by the file-creation mask.
  virtual Expected<std::unique_ptr<WritableFile>> CreateTemporary(
      const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) = 0;

  // Renames `from` to `to`, replacing `to` atomically when it exists.
  // Error "rename FROM TO: <reason>".
  virtual Expected<void> Rename(const std::string& from, const std::string& to) = 0;

  // Removes the file (or link) at `path`. Error "remove PATH: <reason>".
  virtual Expected<void> Remove(const std::string& path) = 0;

  // Flushes the directory's entries (a rename in it) to stable storage,
  // where the platform allows it.
  virtual Expected<void> SyncDirectory(const std::string& dir) = 0;

  // The working directory of the process that acts on the host.
  virtual Expected<std::string> CurrentDirectory() = 0;

  // --- Shorthands over the operations above -------------------------------

  // Whether `path` is a directory, links followed; false when that cannot
  // be told.
  bool IsDirectory(const std::string& path);

  // Whether anything (a link included, dangling or not) exists at `path`.
  Expected<bool> Exists(const std::string& path);

  // Canonical(path), or `path` itself when it cannot be resolved.
  std::string CanonicalOr(const std::string& path);
};

}  // namespace corvalith::exec
