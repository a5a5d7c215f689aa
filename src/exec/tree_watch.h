// TreeWatch: what a host tells of changes under directory trees without a
// program being started: which watched trees had a file changed since they
// were last asked about. On this machine os::TreeWatcher (inotify on
// Linux). Thread-safe: every method may be called from any thread.
#pragma once

#include <string>

#include "base/error.h"

namespace corvalith::exec {

class TreeWatch {
 public:
  virtual ~TreeWatch() = default;

  // Starts watching every directory under `root`, root included ("watch
  // ROOT: <reason>" when it cannot be; then nothing of it stays watched).
  // Watching a root already watched does nothing.
  virtual Expected<void> Watch(const std::string& root) = 0;

  // Stops watching `root` (no-op when not watched).
  virtual void Forget(const std::string& root) = 0;

  // Whether anything under `root` changed since Watch(root) or since the
  // last TakeChanged(root), and clears that; true when nothing is known
  // (events lost, `root` not watched, a part of it that could not be
  // watched).
  virtual bool TakeChanged(const std::string& root) = 0;
};

}  // namespace corvalith::exec
