// What the tmux adapter or the worktree manager itself runs for one of its
// operations. The session tests check the order and the arguments of the
// commands that the session domain chooses; how an adapter makes a session,
// types into one or removes a worktree is pinned down by that adapter's own
// tests, so here it is taken from the adapter, run on a fake host of its
// own whose executor answers as `script` prepares it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "tmux/session.h"
#include "worktree/worktree.h"

namespace corvalith::session {

using Script = std::function<void(testing::FakeExecutor&)>;

// The calls of `op` on the adapter that `make` binds to a fake host.
template <class Make, class Op>
std::vector<testing::FakeCall> AdapterCalls(Make make, Op op, const Script& script) {
  auto fake = std::make_shared<testing::FakeExecutor>();
  if (script) script(*fake);
  op(make(testing::HostOf(fake)));
  return fake->Calls();
}

// On the default server, as the session Manager of a host whose
// environment names no server.
template <class Op>
std::vector<testing::FakeCall> TmuxCalls(Op op, const Script& script = {}) {
  return AdapterCalls(
      [](std::shared_ptr<exec::Host> host) { return tmux::Manager(host, tmux::Server{}); }, op,
      script);
}

// Bound to the repository at `root`.
template <class Op>
std::vector<testing::FakeCall> WorktreeCalls(const std::string& root, Op op,
                                             const Script& script = {}) {
  return AdapterCalls(
      [&root](std::shared_ptr<exec::Host> host) { return worktree::Manager(host, root); }, op,
      script);
}

// The lines ("tmux arg ...") of TmuxCalls.
template <class Op>
std::vector<std::string> TmuxLines(Op op, const Script& script = {}) {
  std::vector<std::string> lines;
  for (const auto& call : TmuxCalls(op, script)) lines.push_back(call.Line());
  return lines;
}

}  // namespace corvalith::session
