#include "os/tree_watch.h"

#include <utility>

#ifdef __linux__

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

#include "os/directory.h"
#include "os/internal.h"

namespace corvalith::os {

namespace {

// What a directory's watch reports: changes of the entries in it and of the
// directory itself. Links are not followed and only directories are
// accepted; files that are unlinked but still open report nothing more.
constexpr uint32_t kDirectoryMask = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE |
                                    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                    IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK | IN_DONT_FOLLOW;

// Large enough for many events at once; one event needs at most
// sizeof(inotify_event) + NAME_MAX + 1 bytes.
constexpr size_t kReadBufferSize = 64 * 1024;

// The directory name left out of every tree.
constexpr std::string_view kGitDir = ".git";

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool IsUnder(const std::string& path, const std::string& dir) {
  if (path == dir) return true;
  if (dir.empty() || !path.starts_with(dir)) return false;
  return dir.back() == '/' || path[dir.size()] == '/';
}

// The errors with which a directory that is not there (any more) is
// reported: it was removed or replaced between being seen and being watched.
bool IsGone(int errnum) { return errnum == ENOENT || errnum == ENOTDIR; }

}  // namespace

struct TreeWatcher::State {
 public:
  State(Fd fd, int maxDirectories)
      : fd_(std::move(fd)), maxDirectories_(maxDirectories), buffer_(kReadBufferSize) {}

  Expected<void> Watch(const std::string& root) {
    std::lock_guard lock(mutex_);
    if (roots_.contains(root)) return {};
    // Queued events first: records of directories already gone are dropped
    // before their watch numbers can be handed out again.
    ReadEvents();
    roots_.emplace(root, RootState{});
    auto added = AddTree(root, {root}, /*topMustExist=*/true);
    if (!added) {
      RemoveRoot(root);
      return Fail(Error::Wrap("watch " + root, added.error()));
    }
    return {};
  }

  void Forget(const std::string& root) {
    std::lock_guard lock(mutex_);
    if (roots_.contains(root)) RemoveRoot(root);
  }

  bool TakeChanged(const std::string& root) {
    std::lock_guard lock(mutex_);
    ReadEvents();
    auto it = roots_.find(root);
    if (it == roots_.end()) return true;
    const bool changed = it->second.Changed || it->second.Blind;
    it->second.Changed = false;
    return changed;
  }

 private:
  // One watched directory. Several roots share it when they overlap.
  struct WatchedDir {
    std::string Path;
    std::set<std::string> Roots;
    // Which directory the watch was put on, to tell it from another one
    // that later gets the same watch number or the same path.
    dev_t Device = 0;
    ino_t Inode = 0;
  };

  struct RootState {
    bool Changed = false;
    // A directory of the tree could not be watched: nothing is known.
    bool Blind = false;
  };

  // Watches `top` and every directory under it for `roots`. A directory
  // that disappears while it is being watched is passed over, `top` too
  // unless `topMustExist`. The error has no root in it; a directory below
  // `top` that cannot be watched or listed is named in it.
  Expected<void> AddTree(const std::string& top, const std::set<std::string>& roots,
                         bool topMustExist) {
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
      std::string dir = std::move(pending.back());
      pending.pop_back();
      const bool isTop = dir == top;
      auto added = AddOne(dir, roots, /*named=*/!isTop);
      if (!added) {
        if (IsGone(added.error().Errno()) && !(isTop && topMustExist)) continue;
        return Fail(added.error());
      }
      // Listed after the watch is in place, so that an entry made meanwhile
      // is either listed or reported.
      auto entries = ListDirectory(dir);
      if (!entries) {
        if (IsGone(entries.error().Errno())) continue;
        return Fail(entries.error());
      }
      for (const auto& entry : *entries) {
        if (entry.Type == EntryType::Directory && entry.Name != kGitDir) {
          pending.push_back(Join(dir, entry.Name));
        }
      }
    }
    return {};
  }

  // Watches the directory `dir` for `roots`, sharing the record when the
  // directory is watched already. A system error names `dir` when `named`.
  Expected<void> AddOne(const std::string& dir, const std::set<std::string>& roots, bool named) {
    const int wd = ::inotify_add_watch(fd_.Get(), dir.c_str(), kDirectoryMask);
    if (wd < 0) {
      const int err = errno;
      const std::string what = named ? dir : "";
      if (err == ENOSPC) {
        const std::string limit = "the system's limit of inotify watches is reached";
        return Fail(Error::Wrap(named ? dir + ": " + limit : limit, Error::FromErrno(err, "")));
      }
      return Fail(Error::FromErrno(err, what));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) st = {};
    if (auto it = dirs_.find(wd); it != dirs_.end()) {
      WatchedDir& known = it->second;
      if (known.Device == st.st_dev && known.Inode == st.st_ino) {
        // The same directory, reached again: by an overlapping root, or
        // under a new name.
        known.Path = dir;
        known.Roots.insert(roots.begin(), roots.end());
        return {};
      }
      // The kernel dropped the old watch and gave its number to this one;
      // the old watch's removal notice is still queued and must not take
      // the new record with it.
      ++ignoredToSkip_[wd];
      DropRecord(it);
    }
    if (dirs_.size() >= static_cast<size_t>(std::max(maxDirectories_, 0))) {
      RemoveWatch(wd);
      return Fail(Error("directory limit (" + std::to_string(maxDirectories_) + ") reached"));
    }
    dirs_.emplace(wd, WatchedDir{dir, roots, st.st_dev, st.st_ino});
    return {};
  }

  // Removes the kernel's watch `wd`; its removal notice is then skipped.
  void RemoveWatch(int wd) {
    if (::inotify_rm_watch(fd_.Get(), wd) == 0) ++ignoredToSkip_[wd];
  }

  // Forgets a record whose watch is gone: its roots count as changed, and a
  // root whose own directory it was knows nothing from now on.
  void DropRecord(std::unordered_map<int, WatchedDir>::iterator it) {
    for (const auto& root : it->second.Roots) {
      auto state = roots_.find(root);
      if (state == roots_.end()) continue;
      state->second.Changed = true;
      if (it->second.Path == root) state->second.Blind = true;
    }
    dirs_.erase(it);
  }

  // Stops watching `path` and every directory under it.
  void RemoveTree(const std::string& path) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      if (IsUnder(it->second.Path, path)) {
        RemoveWatch(it->first);
        auto dropped = it++;
        DropRecord(dropped);
      } else {
        ++it;
      }
    }
  }

  void RemoveRoot(const std::string& root) {
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      it->second.Roots.erase(root);
      if (it->second.Roots.empty()) {
        RemoveWatch(it->first);
        it = dirs_.erase(it);
      } else {
        ++it;
      }
    }
    roots_.erase(root);
  }

  void MarkChanged(const std::set<std::string>& roots, bool blind = false) {
    for (const auto& root : roots) {
      auto state = roots_.find(root);
      if (state == roots_.end()) continue;
      state->second.Changed = true;
      if (blind) state->second.Blind = true;
    }
  }

  void MarkAllChanged() {
    for (auto& [root, state] : roots_) state.Changed = true;
  }

  // Reads and handles every queued event, without blocking.
  void ReadEvents() {
    std::vector<char>& buffer = buffer_;  // kept between reads: no allocation per call
    while (true) {
      const ssize_t n = ::read(fd_.Get(), buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        // The queue cannot be read: nothing can be known from it.
        MarkAllChanged();
        break;
      }
      const auto size = static_cast<size_t>(n);
      size_t offset = 0;
      while (offset + sizeof(inotify_event) <= size) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + offset, sizeof event);
        const char* name = buffer.data() + offset + sizeof event;
        const size_t nameSize = std::min<size_t>(event.len, size - offset - sizeof event);
        HandleEvent(event, std::string(name, ::strnlen(name, nameSize)));
        offset += sizeof event + event.len;
      }
    }
    if (rescan_) Rescan();
  }

  void HandleEvent(const inotify_event& event, const std::string& name) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      // Events were lost, among them perhaps directories made that are not
      // watched yet.
      MarkAllChanged();
      rescan_ = true;
      return;
    }
    if ((event.mask & IN_IGNORED) != 0) {
      if (auto skip = ignoredToSkip_.find(event.wd); skip != ignoredToSkip_.end()) {
        if (--skip->second == 0) ignoredToSkip_.erase(skip);
        return;
      }
      // The directory was deleted or its file system unmounted.
      if (auto it = dirs_.find(event.wd); it != dirs_.end()) DropRecord(it);
      return;
    }
    auto it = dirs_.find(event.wd);
    if (it == dirs_.end() || name == kGitDir) return;
    // Copies: the steps below change the records.
    const std::set<std::string> roots = it->second.Roots;
    const std::string dir = it->second.Path;
    MarkChanged(roots);
    if ((event.mask & IN_MOVE_SELF) != 0) {
      // A root moved away takes its watches along to where it no longer is.
      for (const auto& root : roots) {
        if (dir == root) MarkChanged({root}, /*blind=*/true);
      }
    }
    if ((event.mask & IN_ISDIR) == 0 || name.empty()) return;
    const std::string path = Join(dir, name);
    if ((event.mask & IN_MOVED_FROM) != 0) RemoveTree(path);
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      // Whatever it holds already was made before its watch.
      if (!AddTree(path, roots, /*topMustExist=*/false)) MarkChanged(roots, /*blind=*/true);
    }
  }

  // After lost events: drops the records of directories that are gone or
  // replaced and watches every directory not watched yet.
  void Rescan() {
    rescan_ = false;
    for (auto it = dirs_.begin(); it != dirs_.end();) {
      struct stat st {};
      const bool same = ::lstat(it->second.Path.c_str(), &st) == 0 &&
                        st.st_dev == it->second.Device && st.st_ino == it->second.Inode;
      if (same) {
        ++it;
        continue;
      }
      RemoveWatch(it->first);
      auto dropped = it++;
      DropRecord(dropped);
    }
    for (const auto& [root, state] : roots_) {
      if (state.Blind) continue;
      if (!AddTree(root, {root}, /*topMustExist=*/true)) MarkChanged({root}, /*blind=*/true);
    }
  }

  std::mutex mutex_;
  Fd fd_;
  int maxDirectories_;
  // By watch number.
  std::unordered_map<int, WatchedDir> dirs_;
  std::map<std::string, RootState> roots_;
  // Removal notices still to come for watches that were removed on purpose
  // or whose number was given again, by watch number.
  std::unordered_map<int, int> ignoredToSkip_;
  bool rescan_ = false;
  // Where events are read into.
  std::vector<char> buffer_;
};

TreeWatcher::TreeWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

TreeWatcher::~TreeWatcher() = default;

Expected<std::unique_ptr<TreeWatcher>> TreeWatcher::Open(int maxDirectories) {
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return Fail(Error::FromErrno(errno, "watch"));
  auto state = std::make_unique<State>(Fd(fd), maxDirectories);
  return std::unique_ptr<TreeWatcher>(new TreeWatcher(std::move(state)));
}

Expected<void> TreeWatcher::Watch(const std::string& root) { return state_->Watch(root); }

void TreeWatcher::Forget(const std::string& root) { state_->Forget(root); }

bool TreeWatcher::TakeChanged(const std::string& root) { return state_->TakeChanged(root); }

}  // namespace corvalith::os

#else  // no inotify

namespace corvalith::os {

struct TreeWatcher::State {};

TreeWatcher::TreeWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

TreeWatcher::~TreeWatcher() = default;

Expected<std::unique_ptr<TreeWatcher>> TreeWatcher::Open(int /*maxDirectories*/) {
  return Fail(Error("watch: not supported on this system"));
}

Expected<void> TreeWatcher::Watch(const std::string& /*root*/) {
  return Fail(Error("watch: not supported on this system"));
}

void TreeWatcher::Forget(const std::string& /*root*/) {}

bool TreeWatcher::TakeChanged(const std::string& /*root*/) { return true; }

}  // namespace corvalith::os

#endif
