// The files of this machine on POSIX calls (Linux and macOS).
#include "os/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace corvalith::os {

namespace {

// Uses errno as it stands on entry, so call it before anything that may change errno, such as
// close or unlink.
Error Errno(const char* op, const std::string& path) {
  return Error::FromErrno(errno, std::string(op) + " " + path);
}

// Purely textual: "a/b" gives "a", "/a" gives "/", "a" gives ".", and "a/b/" gives "a/b".
std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

FileStamp StampFrom(const struct stat& st) {
  FileStamp stamp;
  stamp.Exists = true;
  stamp.Device = static_cast<std::uint64_t>(st.st_dev);
  stamp.Inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.Size = static_cast<std::int64_t>(st.st_size);
#ifdef __APPLE__
  const struct timespec& modified = st.st_mtimespec;
#else
  const struct timespec& modified = st.st_mtim;
#endif
  // Whole nanoseconds since the epoch: 2 s and 5 ns become 2000000005.
  stamp.ModifiedNs = static_cast<std::int64_t>(modified.tv_sec) * 1000000000 + modified.tv_nsec;
  return stamp;
}

EntryType TypeOfMode(mode_t mode) {
  if (S_ISDIR(mode)) return EntryType::Directory;
  if (S_ISREG(mode)) return EntryType::Regular;
  if (S_ISLNK(mode)) return EntryType::Link;
  return EntryType::Other;
}

}  // namespace

// Closing the descriptor is what releases the flock lock, so the lock lasts as long as this
// object.
LockedFile::~LockedFile() { ::close(fd_); }

// Closes silently and leaves the file on disk. Call Close to learn of a close error.
NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<void> NewFile::Write(std::string_view data) {
  while (!data.empty()) {
    // write may take only part of the data: if 4 of 10 bytes go out, the next round starts at the
    // fifth. After an error, earlier parts are already in the file.
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Errno("write", path_));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Expected<void> NewFile::Sync() {
#ifdef F_FULLFSYNC
  // On macOS fsync leaves the data in the drive's cache; F_FULLFSYNC
  // flushes it. Some file systems do not support it: fall back.
  if (::fcntl(fd_, F_FULLFSYNC) == 0) return {};
#endif
  while (::fsync(fd_) != 0) {
    if (errno != EINTR) return Fail(Errno("sync", path_));
  }
  return {};
}

Expected<void> NewFile::Close() {
  const int fd = fd_;
  // Cleared before closing so that the destructor cannot close the same number again, which
  // another thread may have been given by then.
  fd_ = -1;
  // close is not retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return Fail(Errno("close", path_));
  return {};
}

namespace {

// A descriptor open for reading, closed when it goes away.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(int fd) : fd_(fd) {}
  // The source is left with -1, so only one object closes the descriptor.
  ReadDescriptor(ReadDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ReadDescriptor& operator=(ReadDescriptor&&) = delete;
  ~ReadDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
};

// Opens the regular file at `path` for reading, links followed, and tells
// what it is in `st`; anything else at the path is refused.
Expected<ReadDescriptor> OpenRegular(const std::string& path, struct stat& st) {
  int fd;
  // Without O_NONBLOCK a FIFO would keep open waiting for a writer.
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Errno("open", path));
  ReadDescriptor file(fd);
  // Asks the open descriptor, not the path, so `st` describes the very file that will be read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return Fail(Errno("stat", path));
  if (!S_ISREG(st.st_mode)) return Fail(Error("read " + path + ": not a regular file"));
  return file;
}

// Reads the open file `fd` (at `path`) to its end, handing `each` pieces of
// exactly kReadChunkBytes but the last, until `each` returns false.
Expected<void> ReadPieces(int fd, const std::string& path,
                          const std::function<bool(std::string_view)>& each) {
  std::vector<char> buf(kReadChunkBytes);
  while (true) {
    std::size_t filled = 0;
    // One read may return less than asked for, so a piece is filled over several reads until it is
    // full or the file ends.
    while (filled < buf.size()) {
      const ssize_t n = ::read(fd, buf.data() + filled, buf.size() - filled);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(Errno("read", path));
      }
      if (n == 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // Reached for an empty file, for which `each` is never called, and after a file whose length
    // is an exact multiple of the chunk size.
    if (filled == 0) return {};
    // Stopping early at the wish of `each` counts as success.
    if (!each(std::string_view(buf.data(), filled))) return {};
    if (filled < buf.size()) return {};
  }
}

}  // namespace

Expected<FileSnapshot> ReadFile(const std::string& path) {
  struct stat st {};
  auto file = OpenRegular(path, st);
  if (!file) return Fail(file.error());
  FileSnapshot snapshot;
  // Taken before the contents are read, so a write during the read can show up as a difference
  // from a later StampOf.
  snapshot.Stamp = StampFrom(st);
  // The size is only a hint for the reservation; reading goes on to the real end, so a file that
  // grows meanwhile is still read in full.
  if (st.st_size > 0) snapshot.Contents.reserve(static_cast<std::size_t>(st.st_size));
  auto read = ReadPieces(file->Fd(), path, [&](std::string_view piece) {
    snapshot.Contents.append(piece);
    return true;
  });
  if (!read) return Fail(read.error());
  return snapshot;
}

Expected<void> ReadChunks(const std::string& path,
                          const std::function<bool(std::string_view)>& each) {
  struct stat st {};
  auto file = OpenRegular(path, st);
  if (!file) return Fail(file.error());
  return ReadPieces(file->Fd(), path, each);
}

Expected<FileStamp> StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file, or a parent that is not a directory, is an answer and not an error: a
    // default stamp, without the Exists that StampFrom sets.
    if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
    return Fail(Errno("stat", path));
  }
  return StampFrom(st);
}

Expected<std::optional<EntryType>> TypeAt(const std::string& path, Links links) {
  struct stat st {};
  const bool follow = links == Links::Follow;
  // For a link whose target is missing, following gives nullopt, while not following gives Link.
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<EntryType>();
    return Fail(Errno(follow ? "stat" : "lstat", path));
  }
  return std::optional<EntryType>(TypeOfMode(st.st_mode));
}

Expected<std::unique_ptr<LockedFile>> LockExclusive(const std::string& path) {
  int fd;
  do {
    // Creates the file when missing and never truncates it, so existing contents survive locking.
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Errno("open", path));
  // Waits until the current holder lets go. The lock belongs to this open of the file, so a second
  // LockExclusive on the same path waits even within one process.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    Error error = Errno("lock", path);
    ::close(fd);
    return Fail(error);
  }
  return std::make_unique<LockedFile>(fd);
}

Expected<std::unique_ptr<NewFile>> CreateTemporary(const std::string& dir, std::string_view prefix,
                                                   std::optional<std::uint32_t> mode) {
  // Shared by all threads, so no two attempts in this process use the same number. The pid
  // separates processes, and the ticks make a clash with leftovers of an earlier process with the
  // same pid unlikely.
  static std::atomic<std::uint64_t> counter{0};
  const auto ticks =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string path = dir + "/" + std::string(prefix) + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1)) + "-" +
                             std::to_string(ticks % 1000000007u);
    // O_EXCL makes open fail if the name exists, even as a link, so an existing file is never
    // opened; the next attempt takes a new counter value.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST || errno == EINTR) continue;
      return Fail(Errno("create", path));
    }
    auto file = std::make_unique<NewFile>(path, fd);
    // open's mode is reduced by the umask; fchmod sets the requested bits exactly.
    if (mode && ::fchmod(fd, static_cast<mode_t>(*mode)) != 0) {
      // Captured first, since closing and unlinking below may change errno.
      Error error = Errno("chmod", path);
      file.reset();
      ::unlink(path.c_str());
      return Fail(error);
    }
    return file;
  }
  // All attempts met EEXIST or EINTR; both are reported as EEXIST.
  errno = EEXIST;
  return Fail(Errno("create temporary file in", dir));
}

Expected<void> CreateDirectories(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    errno = ENOTDIR;
    return Fail(Errno("mkdir", dir));
  }
  const std::string parent = DirName(dir);
  // Parents are made first: for "a/b/c" with only "a" present, the recursion makes "a/b", then
  // this call makes "a/b/c". It ends at "." or "/", which need no making.
  if (parent != dir && parent != "." && parent != "/") {
    if (auto made = CreateDirectories(parent); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0755) != 0) {
    // Kept because the stat below overwrites errno, and mkdir's reason is the one to report. With
    // "a/b/" the recursion has already made "a/b", so mkdir fails here but the stat finds the
    // directory.
    const int saved = errno;
    // Made by someone else in the meantime, or "dir" ends in "/." or "..".
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    errno = saved;
    return Fail(Errno("mkdir", dir));
  }
  return {};
}

Expected<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // A link to a missing file resolves to the name it points at, so the result need not exist.
      if (errno == ENOENT) return current;
      return Fail(Errno("lstat", current));
    }
    if (!S_ISLNK(st.st_mode)) return current;
    // The spare byte reveals truncation: a 5-byte target gets 6 bytes, and filling all 6 means it
    // may be longer. Some file systems report size 0 for links, hence the fallback.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    const ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return Fail(Errno("readlink", current));
    if (static_cast<std::size_t>(n) == target.size()) continue;  // grew meanwhile: retry
    std::string link(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's own directory: "/a/l" pointing to "../b" gives
    // "/a/../b". Only the last element is resolved; links in parent directories remain.
    current = !link.empty() && link[0] == '/' ? link : DirName(current) + "/" + link;
  }
  // Links that form a circle end here once the hops run out.
  errno = ELOOP;
  return Fail(Errno("resolve", path));
}

Expected<std::string> CanonicalPath(const std::string& path) {
  // realpath allocates the result, which must be freed. Unlike ResolveLinks it resolves every
  // element and fails when the path does not exist.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Fail(Errno("resolve", path));
  std::string out(resolved);
  std::free(resolved);
  return out;
}

Expected<bool> SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  for (auto [path, st] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
    if (::stat(path->c_str(), st) != 0) {
      // If either path is missing the answer is false, even when both are the same string.
      if (errno == ENOENT || errno == ENOTDIR) return false;
      return Fail(Errno("stat", *path));
    }
  }
  // Inode numbers are unique only within one device, so both must match. Hard links to one file
  // count as the same.
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Only ENOENT means absent here; ENOTDIR is an error, unlike in StampOf and TypeAt.
    if (errno == ENOENT) return std::optional<std::uint32_t>();
    return Fail(Errno("stat", path));
  }
  // Drops the file type but keeps setuid, setgid and sticky: 0100644 becomes 0644.
  return std::optional<std::uint32_t>(static_cast<std::uint32_t>(st.st_mode & 07777));
}

Expected<void> Rename(const std::string& from, const std::string& to) {
  // rename replaces an existing `to` in one step, but fails across file systems.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Fail(Error::FromErrno(errno, "rename " + from + " " + to));
  }
  return {};
}

Expected<void> RemoveFile(const std::string& path) {
  // A missing file is an error; a link is removed itself, not its target.
  if (::unlink(path.c_str()) != 0) return Fail(Errno("remove", path));
  return {};
}

Expected<void> SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(Errno("open", dir));
  Expected<void> result;
  // Syncing the directory makes names created or renamed in it durable. File systems that cannot
  // sync a directory answer EINVAL or ENOTSUP, which counts as success.
  if (::fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP) {
    result = Fail(Errno("sync", dir));
  }
  ::close(fd);
  return result;
}

}  // namespace corvalith::os
