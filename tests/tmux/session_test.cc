// Session names and the session commands (create, kill, list) against the
// fake executor: exact tmux argument lists and every failure message.
#include "tmux/session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace corvalith::tmux {
namespace {

TEST(SanitizeNameTest, Table) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"my feature.x:y", "qel_my_feature_x_y"},
      {"qel_abc", "qel_abc"},
      {"qel.abc", "qel_abc"},
      {"qel:abc", "qel_abc"},
      {"qel abc", "qel_abc"},
      {"", "qel_"},
      {"qel", "qel_qel"},
      {"qel_", "qel_"},
      {"qe", "qel_qe"},
      {"QEL_x", "qel_QEL_x"},
      {"a/b", "qel_a/b"},
      {"tab\there-x", "qel_tab\there-x"},
      {"  ", "qel___"},
      {"...", "qel____"},
      {"caf\xc3\xa9 Stra\xc3\x9f"
       "e",
       "qel_caf\xc3\xa9_Stra\xc3\x9f"
       "e"},
      {"x=y#z", "qel_x=y#z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeName(c.in), c.want) << "name \"" << c.in << "\"";
    EXPECT_EQ(SanitizeName(SanitizeName(c.in)), SanitizeName(c.in)) << "idempotent: " << c.in;
    EXPECT_EQ(SessionName(c.in), SanitizeName(c.in));
  }
}

TEST(ExactTargetTest, WrapsNameForExactMatch) {
  EXPECT_EQ(ExactTarget("qel_a"), "=qel_a:");
  EXPECT_EQ(ExactTarget("qel_my feature"), "=qel_my feature:");
  EXPECT_EQ(ExactTarget(""), "=:");
}

TEST_F(TmuxManagerTest, CreateSessionArguments) {
  auto done = mgr->CreateSession(ctx, "my feature", "/src/my repo-corvalith-my feature",
                                 "claude --model x");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args, (Lines{"new-session", "-d", "-s", "qel_my_feature", "-c",
                                  "/src/my repo-corvalith-my feature", "claude --model x"}));
  EXPECT_EQ(calls[1].args,
            (Lines{"set-option", "-t", "=qel_my_feature:", "history-limit", "10000"}));
  EXPECT_EQ(calls[2].args, (Lines{"set-option", "-t", "=qel_my_feature:", "mouse", "on"}));
  ExpectAllViaRun();
}

TEST_F(TmuxManagerTest, CreateSessionWithSanitizedName) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "qel_x", "/w", "claude").has_value());
  EXPECT_EQ(fake->Lines(), (Lines{
                               "tmux new-session -d -s qel_x -c /w claude",
                               "tmux set-option -t =qel_x: history-limit 10000",
                               "tmux set-option -t =qel_x: mouse on",
                           }));
}

TEST_F(TmuxManagerTest, CreateSessionFailuresRunNothingMore) {
  Error cause("exec: \"tmux\": executable file not found in $PATH");
  fake->ExpectError("tmux", {"new-session"}, cause);
  auto done = mgr->CreateSession(ctx, "x", "/w", "claude");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux new-session: exec: \"tmux\": executable file not found in $PATH");
  EXPECT_TRUE(done.error().Is(cause));
  EXPECT_EQ(fake->Lines().size(), 1u);

  auto fake2 = std::make_shared<FakeExecutor>();
  fake2->Expect("tmux", {"new-session"}, Exit(1, "duplicate session: qel_x\n", "out"));
  done = Manager(fake2).CreateSession(ctx, "x", "/w", "claude");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux new-session failed (exit 1): duplicate session: qel_x\n");
  EXPECT_EQ(fake2->Lines().size(), 1u);
}

TEST_F(TmuxManagerTest, CreateSessionIgnoresOptionFailures) {
  fake->ExpectError("tmux", {"set-option", "-t", "=qel_x:", "history-limit"}, Error("boom"));
  fake->Expect("tmux", {"set-option", "-t", "=qel_x:", "mouse"}, Exit(1, "invalid option\n"));
  EXPECT_TRUE(mgr->CreateSession(ctx, "x", "/w", "claude").has_value());
  EXPECT_EQ(fake->Lines().size(), 3u);

  auto fake2 = std::make_shared<FakeExecutor>();
  fake2->Expect("tmux", {"set-option"}, Exit(1, "no such session\n"), /*sticky=*/true);
  EXPECT_TRUE(Manager(fake2).CreateSession(ctx, "x", "/w", "claude").has_value());
}

TEST_F(TmuxManagerTest, KillTargetsExactSession) {
  ASSERT_TRUE(mgr->Kill(ctx, "qel_x").has_value());
  ASSERT_TRUE(mgr->Kill(ctx, "my feature").has_value());
  EXPECT_EQ(fake->Lines(),
            (Lines{"tmux kill-session -t =qel_x:", "tmux kill-session -t =qel_my_feature:"}));
  ExpectAllViaRun();
}

TEST_F(TmuxManagerTest, KillFailures) {
  Error cause("spawn failed");
  fake->ExpectError("tmux", {"kill-session"}, cause);
  auto done = mgr->Kill(ctx, "x");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux kill-session: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));

  fake->Expect("tmux", {"kill-session"}, Exit(1, "can't find session: =qel_x:\n", "out"));
  done = mgr->Kill(ctx, "x");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux kill-session failed (exit 1): can't find session: =qel_x:\n");
}

TEST_F(TmuxManagerTest, ListSessionsKeepsPrefixedLinesInOrder) {
  struct Case {
    std::string out;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"qel_a\nwork\nqel_b\n", {"qel_a", "qel_b"}},
      {"", {}},
      {"\n\n", {}},
      {"work\n", {}},
      {"qel_z\nqel_a\nqel_m", {"qel_z", "qel_a", "qel_m"}},
      // Only the whole output is trimmed, not each line.
      {"  qel_a\n qel_b\n\nqel_c \nqel_d\n\n", {"qel_a", "qel_c ", "qel_d"}},
      {"qel_\nQEL_x\nqelx\n", {"qel_"}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"list-sessions"}, Exit(0, "", c.out));
    auto names = Manager(fakeExec).ListSessions(ctx);
    ASSERT_TRUE(names.has_value()) << names.error().Message();
    EXPECT_EQ(*names, c.want) << "output \"" << c.out << "\"";
    EXPECT_EQ(fakeExec->Lines(), Lines{"tmux list-sessions -F #{session_name}"});
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    EXPECT_TRUE(fakeExec->Calls()[0].viaRun);
  }
}

TEST_F(TmuxManagerTest, ListSessionsWithoutServerIsEmpty) {
  fake->Expect("tmux", {"list-sessions"},
               Exit(1, "no server running on /tmp/tmux-0/default\n", "qel_stale\n"));
  auto names = mgr->ListSessions(ctx);
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

TEST_F(TmuxManagerTest, ListSessionsRunnerError) {
  Error cause("spawn failed");
  fake->ExpectError("tmux", {"list-sessions"}, cause);
  auto names = mgr->ListSessions(ctx);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().Message(), "tmux list-sessions: spawn failed");
  EXPECT_TRUE(names.error().Is(cause));
}

}  // namespace
}  // namespace corvalith::tmux
