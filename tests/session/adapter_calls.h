// What the tmux adapter or the worktree manager itself runs for one of its
// operations. The session tests check the order and the arguments of the
// commands that the session domain chooses; how an adapter makes a session,
// types into one or removes a worktree is pinned down by that adapter's own
// tests, so here it is taken from the adapter, run against a fake executor
// of its own that answers as `script` prepares it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "tmux/session.h"
#include "worktree/worktree.h"

namespace corvalith::session {

using Script = std::function<void(testing::FakeExecutor&)>;

template <class Adapter, class Op>
std::vector<testing::FakeCall> AdapterCalls(Op op, const Script& script = {}) {
  auto fake = std::make_shared<testing::FakeExecutor>();
  if (script) script(*fake);
  op(Adapter(fake));
  return fake->Calls();
}

template <class Op>
std::vector<testing::FakeCall> TmuxCalls(Op op, const Script& script = {}) {
  return AdapterCalls<tmux::Manager>(op, script);
}

template <class Op>
std::vector<testing::FakeCall> WorktreeCalls(Op op, const Script& script = {}) {
  return AdapterCalls<worktree::Manager>(op, script);
}

// The lines ("tmux arg ...") of TmuxCalls.
template <class Op>
std::vector<std::string> TmuxLines(Op op, const Script& script = {}) {
  std::vector<std::string> lines;
  for (const auto& call : TmuxCalls(op, script)) lines.push_back(call.Line());
  return lines;
}

}  // namespace corvalith::session
