// The tmux adapter against real tmux on a private server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

TEST_F(TmuxServerTest, CreateSessionInWorkDirWithItsOwnOptions) {
  MakeSession("other");
  auto done = mgr->CreateSession(ctx, "my feature", work.path(), "sh");
  ASSERT_TRUE(done.has_value()) << done.error().Message();
  EXPECT_TRUE(srv.HasSession("qel_my_feature"));
  EXPECT_EQ(srv.Tmux({"display-message", "-p", "-t", "=qel_my_feature:", "#{session_path}"}),
            work.path() + "\n");
  EXPECT_EQ(LocalOption("qel_my_feature", "history-limit"), "10000\n");
  EXPECT_EQ(LocalOption("qel_my_feature", "mouse"), "on\n");
  // Set on that session only: neither the server-wide values nor another
  // session change.
  EXPECT_EQ(srv.Tmux({"show-options", "-g", "-v", "history-limit"}), "2000\n");
  EXPECT_EQ(srv.Tmux({"show-options", "-g", "-v", "mouse"}), "off\n");
  EXPECT_EQ(LocalOption("other", "history-limit"), "");
  EXPECT_EQ(LocalOption("other", "mouse"), "");

  // The program runs in the work directory.
  ASSERT_TRUE(mgr->SendCommand(ctx, "my feature", "pwd > where.txt").has_value());
  EXPECT_TRUE(WaitForFile("where.txt", work.path() + "\n")) << ReadFile(work / "where.txt");
}

TEST_F(TmuxServerTest, CreateSessionTwiceFails) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "dup", work.path(), "sh").has_value());
  auto again = mgr->CreateSession(ctx, "qel_dup", work.path(), "sh");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qel_dup\n");
}

TEST_F(TmuxServerTest, SendCommandReachesTheProgram) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "typing", work.path(), "sh").has_value());
  ASSERT_TRUE(mgr->SendCommand(ctx, "typing", "echo corvalith-$((6*7)) > out.txt").has_value());
  EXPECT_TRUE(WaitForFile("out.txt", "corvalith-42\n")) << srv.Capture("=qel_typing:");
  // Key names are keys, other text is typed as it is.
  ASSERT_TRUE(
      mgr->SendKeys(ctx, "qel_typing", {"echo", "Space", "two words", " > keys.txt", "Enter"})
          .has_value());
  EXPECT_TRUE(WaitForFile("keys.txt", "two words\n")) << srv.Capture("=qel_typing:");
}

TEST_F(TmuxServerTest, KillEndsExactlyThatSession) {
  MakeSession("qel_qel_x");
  ASSERT_TRUE(mgr->CreateSession(ctx, "x", work.path(), "sh").has_value());
  ASSERT_TRUE(mgr->Kill(ctx, "qel_x").has_value());
  EXPECT_FALSE(srv.HasSession("qel_x"));
  EXPECT_TRUE(srv.HasSession("qel_qel_x"));

  auto again = mgr->Kill(ctx, "x");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message().rfind("tmux kill-session failed (exit 1): ", 0), 0u)
      << again.error().Message();
  EXPECT_EQ(again.error().Message().back(), '\n');
}

TEST_F(TmuxServerTest, ListSessions) {
  auto none = mgr->ListSessions(ctx);
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(none->empty()) << "no server is running yet";

  MakeSession("work");
  ASSERT_TRUE(mgr->CreateSession(ctx, "b", work.path(), "sh").has_value());
  ASSERT_TRUE(mgr->CreateSession(ctx, "a", work.path(), "sh").has_value());
  MakeSession("QEL_c");
  auto names = mgr->ListSessions(ctx);
  ASSERT_TRUE(names.has_value()) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"qel_a", "qel_b"}));
}

// tmux takes a bare -t NAME for any session that begins with NAME when none
// is called NAME exactly; the adapter must never reach such a neighbour.
TEST_F(TmuxServerTest, TargetsNeverReachASessionByPrefix) {
  MakeSession("qel_ab");

  auto killed = mgr->Kill(ctx, "a");
  EXPECT_FALSE(killed.has_value());
  EXPECT_TRUE(srv.HasSession("qel_ab"));

  auto typed = mgr->SendKeys(ctx, "a", {"echo leaked > leaked.txt", "Enter"});
  EXPECT_FALSE(typed.has_value());
  EXPECT_FALSE(mgr->SendCommand(ctx, "a", "echo leaked > leaked.txt").has_value());
  // tmux handles commands in order: once this has run, anything typed into
  // qel_ab before it would have run too.
  ASSERT_TRUE(mgr->SendCommand(ctx, "ab", "echo done > done.txt").has_value());
  ASSERT_TRUE(WaitForFile("done.txt", "done\n")) << srv.Capture("=qel_ab:");
  EXPECT_FALSE(PathExists(work / "leaked.txt"));
  EXPECT_EQ(srv.Capture("=qel_ab:").find("leaked"), std::string::npos);

  // A session whose program ends at once is gone before its options are
  // set; they must not land on qel_ab instead.
  ASSERT_TRUE(mgr->CreateSession(ctx, "a", work.path(), "true").has_value());
  EXPECT_EQ(LocalOption("qel_ab", "history-limit"), "");
  EXPECT_EQ(LocalOption("qel_ab", "mouse"), "");
}

}  // namespace
}  // namespace corvalith::tmux
