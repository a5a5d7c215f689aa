// The two ways the tmux adapter is tested: against the fake executor (exact
// argument lists and failure wording) and against real tmux on a private
// server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exec/local_host.h"
#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"
#include "tmux/session.h"

namespace corvalith::tmux {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;
using corvalith::testing::TmuxServer;
using corvalith::testing::WaitFor;
using Lines = std::vector<std::string>;

inline exec::Result Exit(std::int64_t code, std::string err = "", std::string out = "") {
  return exec::Result{std::move(out), std::move(err), code};
}

class TmuxManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  // The default server, whatever this process's TMUX says: the argument
  // lists hold no server option.
  std::shared_ptr<Manager> mgr_ = std::make_shared<Manager>(HostOf(fake_), Server{});
  Context ctx_ = Context::Background();

  // Every call ran tmux through Run, never RunDir.
  void ExpectAllViaRun() {
    for (const auto& call : fake_->Calls()) {
      EXPECT_EQ(call.Name, "tmux") << call.Line();
      EXPECT_TRUE(call.ViaRun) << call.Line();
      EXPECT_EQ(call.Dir, "") << call.Line();
    }
  }
};

class TmuxServerTest : public ::testing::Test {
 protected:
  TmuxServer srv_;
  TempDir work_;
  std::shared_ptr<Manager> mgr_ = std::make_shared<Manager>(exec::NewLocalHost());
  Context ctx_ = Context::Background();

  // The value of `option` set on `session` itself ("" when it has none).
  std::string LocalOption(const std::string& session, const std::string& option) {
    return srv_.Tmux({"show-options", "-v", "-t", ExactTarget(session), option});
  }

  // What tmux makes of `format` for `target` (display-message -p), without
  // the line feed.
  std::string Display(const std::string& target, const std::string& format) {
    std::string out = srv_.Tmux({"display-message", "-p", "-t", target, format});
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  // Makes a session directly, not through the adapter.
  void MakeSession(const std::string& name) {
    bool ok = false;
    srv_.Tmux({"new-session", "-d", "-s", name, "-c", work_.Path(), "sh"}, &ok);
    ASSERT_TRUE(ok) << "could not make session " << name;
  }

  // Waits until `file` in the work directory reads `want`.
  bool WaitForFile(const std::string& file, const std::string& want) {
    return WaitFor([&] { return ReadFile(work_ / file) == want; });
  }
};

}  // namespace corvalith::tmux
