// Which worktrees' files may have changed since their lines were last
// counted, known without starting a program where the host can watch
// directory trees (Host::WatchTrees); elsewhere, and for a worktree too big
// to watch, every asking counts as a change. Thread-safe: the line counts
// ask from background commands.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace corvalith::exec {
class Host;
class TreeWatch;
}  // namespace corvalith::exec

namespace corvalith::session {

class WorktreeWatch {
 public:
  // Opens the host's watcher; without one, every worktree counts as
  // changed each time.
  explicit WorktreeWatch(const exec::Host& host);
  // The same on this machine (an exec::LocalHost).
  WorktreeWatch();
  ~WorktreeWatch();
  WorktreeWatch(const WorktreeWatch&) = delete;
  WorktreeWatch& operator=(const WorktreeWatch&) = delete;

  // Whether the worktree at `path` may have changed since the last asking
  // for it: true the first time (it is watched from then on), when it
  // cannot be watched, and when a file under it changed.
  bool MayHaveChanged(const std::string& path);

  // Stops watching `path`: its worktree is removed, or goes away for a
  // while. The next asking starts again as the first.
  void Forget(const std::string& path);

  // Whether the host can watch at all.
  bool Watching() const { return watcher_ != nullptr; }

 private:
  std::unique_ptr<exec::TreeWatch> watcher_;
  std::mutex mu_;
  std::set<std::string> asked_;  // the paths asked for since watched or forgotten
};

}  // namespace corvalith::session
