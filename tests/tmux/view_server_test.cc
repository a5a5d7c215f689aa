// Capturing panes, testing for sessions, shell sessions and attaching,
// against real tmux on a private server.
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

using ViewServerTest = TmuxServerTest;

TEST_F(ViewServerTest, CapturePaneKeepsTextAndColours) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "paint", work.path(),
                                 "printf '\\033[31mcorvalith-red\\033[0m plain\\n'; sleep 60")
                  .has_value());
  std::string screen;
  bool shown = WaitFor([&] {
    auto got = mgr->CapturePane(ctx, "paint");
    if (!got) return false;
    screen = *got;
    return screen.find("corvalith-red") != std::string::npos;
  });
  ASSERT_TRUE(shown) << screen;
  EXPECT_NE(screen.find("\x1b[31m"), std::string::npos) << "no SGR in: " << screen;
  EXPECT_NE(screen.find("plain"), std::string::npos);
}

TEST_F(ViewServerTest, CapturePaneOfMissingSessionFails) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "present", work.path(), "sleep 60").has_value());
  auto got = mgr->CapturePane(ctx, "pres");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message().rfind("tmux capture-pane failed (exit 1): ", 0), 0u)
      << got.error().Message();
}

TEST_F(ViewServerTest, HasSessionExactName) {
  auto none = mgr->HasSession(ctx, "abc");
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_FALSE(*none) << "no server runs yet";

  ASSERT_TRUE(mgr->CreateSession(ctx, "abc", work.path(), "sleep 60").has_value());
  struct Case {
    std::string name;
    bool want;
  };
  for (const Case& c : {Case{"abc", true}, Case{"qel_abc", true}, Case{"ab", false},
                        Case{"qel_ab", false}, Case{"abcd", false}, Case{"missing", false}}) {
    auto got = mgr->HasSession(ctx, c.name);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST_F(ViewServerTest, ShellSessionRunsInWorkDir) {
  const std::string name = TerminalSessionName("auth");
  ASSERT_TRUE(mgr->CreateShellSession(ctx, name, work.path()).has_value());
  EXPECT_TRUE(srv.HasSession("qel_auth_term"));
  EXPECT_EQ(srv.Tmux({"show-options", "-v", "-t", "=qel_auth_term:", "history-limit"}), "10000\n");
  EXPECT_EQ(Display("=qel_auth_term:", "#{history_limit}"), "10000");
  EXPECT_EQ(Display("=qel_auth_term:", "#{pane_current_path}"), work.path());
  EXPECT_EQ(LocalOption("qel_auth_term", "mouse"), "");

  ASSERT_TRUE(mgr->SendCommand(ctx, name, "pwd > where.txt").has_value());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(work / "where.txt") == work.path() + "\n"; }))
      << ReadFile(work / "where.txt") << srv.Capture("=qel_auth_term:");

  auto again = mgr->CreateShellSession(ctx, name, work.path());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qel_auth_term\n");
}

TEST_F(ViewServerTest, AttachArgsAttachAClient) {
  ASSERT_TRUE(mgr->CreateSession(ctx, "target", work.path(), "sleep 60").has_value());
  // A client needs a terminal: run the attach command in another session's
  // pane, outside of that session's own tmux environment.
  std::string command = "env -u TMUX";
  for (const auto& arg : AttachArgs("target")) command += " '" + arg + "'";
  bool ok = false;
  srv.Tmux({"new-session", "-d", "-s", "outer", "-x", "80", "-y", "24", command}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(WaitFor([&] {
    return srv.Tmux({"list-clients", "-F", "#{client_session}"}).find("qel_target") !=
           std::string::npos;
  })) << srv.Capture("=outer:");
}

}  // namespace
}  // namespace corvalith::tmux
