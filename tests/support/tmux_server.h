// TmuxServer: a private tmux server for one test. It points TMUX_TMPDIR at a
// temporary directory and unsets TMUX in this process (so every tmux that
// the test or the code under test runs talks to the private server, never
// the user's), and kills that server when it goes away.
#pragma once

#include <string>
#include <vector>

#include "support/patience.h"
#include "support/temp_dir.h"

namespace corvalith::testing {

class TmuxServer {
 public:
  TmuxServer();
  ~TmuxServer();

  // Runs tmux with `args` on the private server; returns stdout. `ok` (when
  // given) receives whether tmux exited with 0.
  std::string Tmux(const std::vector<std::string>& args, bool* ok = nullptr) const;

  // Names of all sessions on the server (empty when none runs).
  std::vector<std::string> Sessions() const;
  bool HasSession(const std::string& name) const;

  // The visible text of the pane of `target` (capture-pane -p).
  std::string Capture(const std::string& target) const;

  const std::string& Dir() const { return dir_.Path(); }

 private:
  TempDir dir_;
  std::string oldTmpdir_;
  bool hadTmpdir_ = false;
};

// Waits until `pred` holds, checking every 50 ms; false when it still does
// not after `timeoutMs` (by default the safety net of patience.h).
template <class Pred>
bool WaitFor(Pred pred, int timeoutMs = kPatienceMs);

}  // namespace corvalith::testing

#include <chrono>
#include <thread>

template <class Pred>
bool corvalith::testing::WaitFor(Pred pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
