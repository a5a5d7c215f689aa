// The monitor inside a tmux server of its own name (`tmux -L NAME`), as a
// user who keeps one server per project runs it: the agents' sessions are
// made on that server, and attaching reaches them there.
#include "tui/monitor_harness.h"

namespace corvalith::tui {
namespace {

class NamedServerE2ETest : public MonitorE2ETest {
 protected:
  void TearDown() override { (void)Named({"kill-server"}); }

  std::string Named(std::vector<std::string> args, bool* ok = nullptr) const {
    args.insert(args.begin(), {"-L", kName});
    return tmux_.Tmux(args, ok);
  }
  void StartNamed() {
    const std::string cmd = "env HOME='" + (base_ / "home") + "' '" + CORVALITH_BINARY +
                            "' monitor -p '" + agent_ + "'; sleep 600";
    bool ok = false;
    Named({"-f", "/dev/null", "new-session", "-d", "-s", "mon", "-x", "100", "-y", "30", "-c",
           repo_, cmd},
          &ok);
    ASSERT_TRUE(ok);
  }
  std::string NamedScreen() const { return Named({"capture-pane", "-p", "-t", "=mon:"}); }
  bool WaitNamed(const std::string& text) const {
    return WaitFor([&] { return NamedScreen().find(text) != std::string::npos; });
  }
  void NamedKeys(const std::vector<std::string>& keys) const {
    std::vector<std::string> args = {"send-keys", "-t", "=mon:"};
    args.insert(args.end(), keys.begin(), keys.end());
    Named(args);
  }

  static constexpr const char* kName = "project";
};

TEST_F(NamedServerE2ETest, SessionsAndAttachAreOnTheServerTheMonitorRunsIn) {
  StartNamed();
  ASSERT_TRUE(WaitNamed("No instances.")) << NamedScreen();
  NamedKeys({"n"});
  ASSERT_TRUE(WaitNamed("Enter instance name:")) << NamedScreen();
  NamedKeys({"-l", "auth"});
  NamedKeys({"Enter"});
  ASSERT_TRUE(WaitNamed("1 ● auth")) << NamedScreen();
  bool ok = false;
  Named({"has-session", "-t", "=qel_auth"}, &ok);
  EXPECT_TRUE(ok) << "the agent's session is on the monitor's server";
  EXPECT_FALSE(tmux_.HasSession("qel_auth")) << "and not on the default server";

  // Enter shows the agent's own screen full size, from the same server:
  // the monitor's boxes are gone and keys reach the agent. Ctrl+Q returns.
  NamedKeys({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return NamedScreen().find("╭") == std::string::npos; }))
      << NamedScreen();
  EXPECT_TRUE(WaitNamed("agent line 40")) << NamedScreen();
  NamedKeys({"-l", "hello agent"});
  NamedKeys({"Enter"});
  EXPECT_TRUE(WaitFor([&] {
    return ReadFile(base_ / "typed.txt").find("hello agent\n") != std::string::npos;
  })) << NamedScreen();
  NamedKeys({"C-q"});
  EXPECT_TRUE(WaitNamed("1 ● auth")) << NamedScreen();
  EXPECT_EQ(NamedScreen().find("attach:"), std::string::npos) << NamedScreen();
}

}  // namespace
}  // namespace corvalith::tui
