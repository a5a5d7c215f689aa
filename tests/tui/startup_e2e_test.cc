// The monitor's start and its type-ahead as a user meets them: the real
// binary in a pane of a private tmux server. A slow git is played by a
// `git` first on the pane's PATH that waits until the test opens a gate
// (a file) before it runs the real git, so that what the monitor shows and
// does while git has not answered is seen for certain, with no timing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "exec/executor.h"
#include "monitor_harness.h"
#include "tui/app.h"

namespace corvalith::tui {
namespace {

class StartupE2ETest : public MonitorE2ETest {
 protected:
  void SetUp() override {
    MonitorE2ETest::SetUp();
    auto git = exec::LookPath("git");
    ASSERT_TRUE(git) << "git is not on PATH";
    std::filesystem::create_directories(base_ / "slow-bin");
    // Every call says it began, then waits for the gate (and gives up
    // when the test's directory is gone).
    testing::WriteFile(base_ / "slow-bin/git",
                       "#!/bin/sh\n"
                       "echo \"$*\" >> '" + (base_ / "git-calls") + "'\n"
                       "while [ ! -e '" + (base_ / "gate") + "' ]; do\n"
                       "  [ -d '" + base_.Path() + "' ] || exit 1\n"
                       "  sleep 0.05\n"
                       "done\n"
                       "exec '" + *git + "' \"$@\"\n");
    std::filesystem::permissions(base_ / "slow-bin/git", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    OpenGate();  // a git still waiting ends
  }

  void OpenGate() { testing::WriteFile(base_ / "gate", ""); }

  // `before` then the monitor, in the repository, with the slow git first
  // on PATH; its exit status goes to the file "exit".
  void StartSlowMonitor(const std::string& before = "") {
    const std::string cmd = before + "env HOME='" + (base_ / "home") + "' PATH='" +
                            (base_ / "slow-bin") + "':\"$PATH\" '" + CORVALITH_BINARY +
                            "' monitor -p '" + agent_ + "'; echo \"exit=$?\" > '" +
                            (base_ / "exit") + "'; sleep 600";
    bool ok = false;
    tmux_.Tmux({"new-session", "-d", "-s", "mon", "-x", "100", "-y", "30", "-c", repo_, cmd}, &ok);
    ASSERT_TRUE(ok);
  }

  bool GitWaits() const { return PathExists(base_ / "git-calls"); }
  bool Exited() const { return ReadFile(base_ / "exit") == "exit=0\n"; }
};

// The first screen is drawn while git has not answered, and a q typed then
// quits without waiting for git.
TEST_F(StartupE2ETest, TheFirstScreenComesBeforeGitAnswersAndQQuitsMeanwhile) {
  StartSlowMonitor();
  ASSERT_TRUE(WaitFor([&] { return GitWaits(); })) << "the monitor never asked git";
  ASSERT_TRUE(WaitScreen(kLoadingText)) << Screen();
  ASSERT_FALSE(PathExists(base_ / "gate"));
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return Exited(); }))
      << "the monitor did not quit while git had not answered: " << Screen();
}

// Keys typed while git has not answered take effect, in order, once it has:
// n, a name and Enter make the instance.
TEST_F(StartupE2ETest, KeysTypedBeforeGitAnswersActOnceItHas) {
  StartSlowMonitor();
  ASSERT_TRUE(WaitFor([&] { return GitWaits(); })) << "the monitor never asked git";
  ASSERT_TRUE(WaitScreen(kLoadingText)) << Screen();
  Keys({"n", "x", "y", "Enter"});
  OpenGate();
  EXPECT_TRUE(WaitFor([&] { return State().find("\"title\": \"xy\"") != std::string::npos; }))
      << State() << "\n" << Screen();
  EXPECT_TRUE(PathExists(Worktree("xy")));
  Keys({"q"});
  EXPECT_TRUE(WaitFor([&] { return Exited(); })) << Screen();
}

// A key typed before the monitor even started (here: while the shell that
// starts it still reads its line) is not thrown away when the monitor takes
// the terminal.
TEST_F(StartupE2ETest, AKeyTypedBeforeTheMonitorStartedIsKept) {
  OpenGate();  // git answers at once
  StartSlowMonitor("read go; ");
  // One write: the line that lets the shell go on, and q after it, which
  // waits in the terminal until the monitor reads it.
  Keys({"g", "o", "Enter", "q"});
  EXPECT_TRUE(WaitFor([&] { return Exited(); }))
      << "the q typed before the start was lost: " << Screen();
}

// Keys typed in one go, Enter among them, are keys each: Enter confirms the
// name typed before it, and what follows acts after the name was checked.
TEST_F(StartupE2ETest, EnterTypedAheadConfirmsTheNameBeforeIt) {
  OpenGate();
  StartSlowMonitor();
  ASSERT_TRUE(WaitScreen("No instances.")) << Screen();
  Keys({"n", "a", "Enter", "n", "b", "Enter", "n", "c", "Enter"});
  EXPECT_TRUE(WaitFor([&] {
    const std::string state = State();
    return state.find("\"title\": \"a\"") != std::string::npos &&
           state.find("\"title\": \"b\"") != std::string::npos &&
           state.find("\"title\": \"c\"") != std::string::npos;
  })) << State() << "\n" << Screen();
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(PathExists(Worktree(name))) << name;

  // x, Enter and q in one go: q is no part of the name, it quits once x
  // was checked.
  Keys({"n", "x", "Enter", "q"});
  EXPECT_TRUE(WaitFor([&] { return Exited(); })) << "q did not quit: " << Screen();
  EXPECT_TRUE(State().find("\"title\": \"xq\"") == std::string::npos)
      << "q was typed into the name:\n" << State();
  EXPECT_FALSE(PathExists(Worktree("xq")));
}

}  // namespace
}  // namespace corvalith::tui
