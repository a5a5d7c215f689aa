// The live view of the real monitor: the Preview, Diff and Terminal tabs,
// scrolling, and attaching to an instance with Ctrl+Q to come back.
#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

TEST_F(MonitorE2ETest, PreviewScrollAttachAndDetach) {
  StartMonitor(20);  // a preview shorter than the agent's pane, so that it scrolls
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);

  // The preview shows what the agent printed, at its end.
  ASSERT_TRUE(WaitScreen("agent line 40")) << Screen();
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(base_ / "typed.txt").find("/cv:build") != std::string::npos; }));
  ASSERT_TRUE(WaitScreen("got: /cv:build --filter auth"));
  // The first agent line in view, before and after scrolling back by one.
  auto firstLine = [&] {
    const std::string screen = Screen();
    for (int i = 1; i <= 40; ++i) {
      if (screen.find("agent line " + std::to_string(i) + " ") != std::string::npos) return i;
    }
    return 0;
  };
  const int first = firstLine();
  ASSERT_GT(first, 1) << Screen();
  Keys({"K"});
  EXPECT_TRUE(WaitFor([&] { return firstLine() == first - 1; })) << Screen();
  Keys({"J"});
  EXPECT_TRUE(WaitFor([&] { return firstLine() == first; })) << Screen();

  // Enter attaches: the agent's own screen, keys reach it, Ctrl+Q returns.
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return Screen().find("╭") == std::string::npos; })) << Screen();
  EXPECT_TRUE(WaitScreen("got: /cv:build --filter auth"));
  Literal("hello agent");
  Keys({"Enter"});
  EXPECT_TRUE(WaitFor(
      [&] { return ReadFile(base_ / "typed.txt").find("hello agent\n") != std::string::npos; }));
  Keys({"C-q"});
  ASSERT_TRUE(WaitScreen("1 ● auth")) << Screen();
  EXPECT_TRUE(WaitScreen("n new │ D kill"));
  EXPECT_TRUE(tmux_.HasSession("qel_auth")) << "detaching leaves the agent running";
  EXPECT_TRUE(WaitScreen("got: hello agent"));
}

TEST_F(MonitorE2ETest, DiffShowsChangedAndCreatedFiles) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  testing::WriteFile(Worktree("auth") + "/README", "hello\nchanged by the agent\n");
  testing::WriteFile(Worktree("auth") + "/notes.txt", "a new file\n");
  Keys({"Tab"});
  ASSERT_TRUE(WaitScreen("2 files changed, 2 insertions(+)")) << Screen();
  EXPECT_TRUE(WaitScreen("+changed by the agent"));
  EXPECT_TRUE(WaitScreen("b/notes.txt"));
}

TEST_F(MonitorE2ETest, TerminalTabRunsAShellInTheWorktree) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Keys({"Tab"});
  Keys({"Tab"});
  ASSERT_TRUE(WaitFor([&] { return tmux_.HasSession("qelterm_auth"); }));
  Keys({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return Screen().find("╭") == std::string::npos; })) << Screen();
  Literal("pwd > '" + (base_ / "pwd.txt") + "'");
  Keys({"Enter"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "pwd.txt") == Worktree("auth") + "\n"; }))
      << ReadFile(base_ / "pwd.txt");
  Keys({"C-q"});
  ASSERT_TRUE(WaitScreen("1 ● auth"));
  EXPECT_TRUE(WaitScreen("pwd >")) << "the tab previews the shell";

  // Killing the instance ends its shell too.
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?")) << Screen();
  Keys({"y"});
  EXPECT_TRUE(WaitFor([&] { return !tmux_.HasSession("qelterm_auth"); }));
}

}  // namespace
}  // namespace corvalith::tui
