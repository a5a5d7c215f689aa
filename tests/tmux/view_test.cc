// Capturing panes, testing for sessions, shell sessions and the attach
// command against the fake executor: exact tmux argument lists and every
// failure message.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using ViewTest = TmuxManagerTest;

TEST(TerminalSessionNameTest, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"auth", "qel_auth_term"},
      {"qel_auth", "qel_auth_term"},
      {"my feature.x", "qel_my_feature_x_term"},
      {"", "qel__term"},
  };
  for (const auto& c : cases) EXPECT_EQ(TerminalSessionName(c.in), c.want) << c.in;
}

TEST(AttachArgsTest, ExactTargetOfSanitizedName) {
  EXPECT_EQ(AttachArgs("my feature"), (Lines{"tmux", "attach-session", "-t", "=qel_my_feature:"}));
  EXPECT_EQ(AttachArgs("qel_x"), (Lines{"tmux", "attach-session", "-t", "=qel_x:"}));
  EXPECT_EQ(AttachArgs(TerminalSessionName("auth")),
            (Lines{"tmux", "attach-session", "-t", "=qel_auth_term:"}));
}

TEST_F(ViewTest, CapturePaneReturnsOutputUnchanged) {
  const std::string screen = "\x1b[31mred\x1b[39m line\n  indented \n\n";
  fake->Expect("tmux", {"capture-pane"}, Exit(0, "", screen));
  auto got = mgr->CapturePane(ctx, "my feature");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, screen);
  EXPECT_EQ(fake->Lines(), (Lines{"tmux capture-pane -p -e -t =qel_my_feature:"}));
  ExpectAllViaRun();
}

TEST_F(ViewTest, CapturePaneFailures) {
  fake->Expect("tmux", {"capture-pane"}, Exit(1, "can't find session: qel_x\n"));
  auto missing = mgr->CapturePane(ctx, "qel_x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "tmux capture-pane failed (exit 1): can't find session: qel_x\n");

  Error boom("exec: \"tmux\": executable file not found");
  fake->ExpectError("tmux", {"capture-pane"}, boom);
  auto unrun = mgr->CapturePane(ctx, "x");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(),
            "tmux capture-pane: exec: \"tmux\": executable file not found");
  EXPECT_TRUE(unrun.error().Is(boom));
}

TEST_F(ViewTest, HasSessionByExitCode) {
  struct Case {
    std::int64_t exit;
    bool want;
  };
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{127, false}, Case{-1, false}}) {
    fake->Expect("tmux", {"has-session"}, Exit(c.exit, c.exit == 0 ? "" : "no server\n"));
    auto got = mgr->HasSession(ctx, "a.b");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want) << "exit " << c.exit;
  }
  for (const auto& line : fake->Lines()) EXPECT_EQ(line, "tmux has-session -t =qel_a_b:");
  ExpectAllViaRun();
}

TEST_F(ViewTest, HasSessionRunnerError) {
  Error boom("fork failed");
  fake->ExpectError("tmux", {"has-session"}, boom);
  auto got = mgr->HasSession(ctx, "x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "tmux has-session: fork failed");
  EXPECT_TRUE(got.error().Is(boom));
}

TEST_F(ViewTest, CreateShellSessionCommands) {
  fake->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qel_auth_term\n"));
  auto id = mgr->CreateShellSession(ctx, "auth_term", "/src/app-corvalith-auth");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "$4");
  // No mouse option, and the window runs tmux's default shell.
  EXPECT_EQ(fake->Lines(),
            (Lines{"tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s "
                   "qel_auth_term -c /src/app-corvalith-auth cat",
                   "tmux set-option -t $4: history-limit 10000",
                   "tmux new-window -k -t @6 -c /src/app-corvalith-auth"}));
  // The work directory is one argument, spaces and all, and literal.
  fake = std::make_shared<FakeExecutor>();
  mgr = NewManager(fake);
  fake->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qel_x#\n"));
  ASSERT_TRUE(mgr->CreateShellSession(ctx, "x#", "/a b/c#d;").has_value());
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args,
            (Lines{"new-session", "-d", "-P", "-F", "#{session_id} #{window_id} #{session_name}",
                   "-s", "qel_x##", "-c", "/a b/c##d\\;", "cat"}));
  EXPECT_EQ(calls[2].args, (Lines{"new-window", "-k", "-t", "@6", "-c", "/a b/c##d\\;"}));
  ExpectAllViaRun();
}

TEST_F(ViewTest, CreateShellSessionIgnoresOptionFailure) {
  fake->Expect("tmux", {"set-option"}, Exit(1, "invalid option\n"));
  EXPECT_TRUE(mgr->CreateShellSession(ctx, "x", "/w").has_value());
  fake->ExpectError("tmux", {"set-option"}, Error("gone"));
  EXPECT_TRUE(mgr->CreateShellSession(ctx, "x", "/w").has_value());
  EXPECT_EQ(fake->Lines().size(), 6u);
}

TEST_F(ViewTest, CreateShellSessionFailures) {
  fake->Expect("tmux", {"new-session"}, Exit(1, "duplicate session: qel_x_term\n"));
  auto dup = mgr->CreateShellSession(ctx, "x_term", "/w");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qel_x_term\n");

  Error boom("no tmux");
  fake->ExpectError("tmux", {"new-session"}, boom);
  auto unrun = mgr->CreateShellSession(ctx, "x_term", "/w");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(), "tmux new-session: no tmux");
  EXPECT_TRUE(unrun.error().Is(boom));

  // Neither failure runs anything more.
  const std::string create =
      "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_x_term -c /w "
      "cat";
  EXPECT_EQ(fake->Lines(), (Lines{create, create}));

  // A window that cannot be made takes the session with it.
  auto fake2 = std::make_shared<FakeExecutor>();
  fake2->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qel_x_term\n"));
  fake2->Expect("tmux", {"new-window"}, Exit(1, "no space for new window\n"));
  auto window = Manager(fake2).CreateShellSession(ctx, "x_term", "/w");
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().Message(), "tmux new-window failed (exit 1): no space for new window\n");
  EXPECT_EQ(fake2->Lines().back(), "tmux kill-session -t $4:");
}

}  // namespace
}  // namespace corvalith::tmux
