// Watching directory trees for changes, without starting any program: on
// Linux with inotify. Thread-safe: every method may be called from any thread.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace corvalith::os {

class TreeWatcher {
 public:
  // A watcher that watches at most `maxDirectories` directories in all.
  // Error "watch: not supported on this system" where the system has no
  // such interface (every non-Linux system for now), or
  // "watch: <system reason>" when inotify_init1 fails.
  static Expected<std::unique_ptr<TreeWatcher>> Open(int maxDirectories = 20000);
  ~TreeWatcher();  // closes the descriptor
  TreeWatcher(const TreeWatcher&) = delete;
  TreeWatcher& operator=(const TreeWatcher&) = delete;

  // Starts watching every directory under `root`, root included, with
  // directories named ".git" left out and symbolic links not followed.
  // Directories made later under a watched root are watched as they appear
  // (and their appearance counts as a change). Watching a root already
  // watched does nothing. Errors ("watch ROOT: <reason>"): root missing or
  // not a directory, the directory limit reached, the system's watch limit
  // (ENOSPC) and the like; then nothing of `root` stays watched.
  Expected<void> Watch(const std::string& root);

  // Stops watching `root` (no-op when not watched).
  void Forget(const std::string& root);

  // Whether anything under `root` changed since Watch(root) or since the
  // last TakeChanged(root): first reads the pending events without
  // blocking, then answers and clears root's flag. A file written,
  // truncated, created, deleted, moved in or out, or its attributes
  // changed, and a directory created, deleted or moved, all count. True
  // when events were lost (the kernel's queue overflowed: every root counts
  // as changed then), and true when `root` is not watched (nothing is
  // known). A root whose own directory went away or moved, or with a
  // directory that appeared later but could not be watched (a limit
  // reached), answers true from then on.
  bool TakeChanged(const std::string& root);

 private:
  // The descriptor, the watched directories and the roots' flags, all
  // behind one lock; defined per system.
  struct State;
  explicit TreeWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace corvalith::os
