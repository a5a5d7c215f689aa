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
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "paint", work_.Path(),
                                  "printf '\\033[31mcorvalith-red\\033[0m plain\\n'; sleep 60")
                  .has_value());
  std::string screen;
  bool shown = WaitFor([&] {
    auto got = mgr_->CapturePane(ctx_, "paint");
    if (!got) return false;
    screen = *got;
    return screen.find("corvalith-red") != std::string::npos;
  });
  ASSERT_TRUE(shown) << screen;
  EXPECT_NE(screen.find("\x1b[31m"), std::string::npos) << "no SGR in: " << screen;
  EXPECT_NE(screen.find("plain"), std::string::npos);
}

TEST_F(ViewServerTest, CapturePaneOfMissingSessionFails) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "present", work_.Path(), "sleep 60").has_value());
  auto got = mgr_->CapturePane(ctx_, "pres");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message().rfind("tmux capture-pane failed (exit 1): ", 0), 0u)
      << got.error().Message();
}

TEST_F(ViewServerTest, HasSessionExactName) {
  auto none = mgr_->HasSession(ctx_, "abc");
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_FALSE(*none) << "no server runs yet";

  ASSERT_TRUE(mgr_->CreateSession(ctx_, "abc", work_.Path(), "sleep 60").has_value());
  struct Case {
    std::string Name;
    bool Want;
  };
  for (const Case& c : {Case{"abc", true}, Case{"qel_abc", true}, Case{"ab", false},
                        Case{"qel_ab", false}, Case{"abcd", false}, Case{"missing", false}}) {
    auto got = mgr_->HasSession(ctx_, c.Name);
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
}

TEST_F(ViewServerTest, ShellSessionRunsInWorkDir) {
  const std::string name = TerminalSessionName("auth");
  ASSERT_TRUE(mgr_->CreateShellSession(ctx_, name, work_.Path()).has_value());
  EXPECT_TRUE(srv_.HasSession("qelterm_auth"));
  EXPECT_EQ(srv_.Tmux({"show-options", "-v", "-t", "=qelterm_auth:", "history-limit"}), "10000\n");
  EXPECT_EQ(Display("=qelterm_auth:", "#{history_limit}"), "10000");
  EXPECT_EQ(Display("=qelterm_auth:", "#{pane_current_path}"), work_.Path());
  EXPECT_EQ(LocalOption("qelterm_auth", "mouse"), "");
  EXPECT_EQ(srv_.Tmux({"show-options", "-w", "-v", "-t", "=qelterm_auth:", "remain-on-exit"}), "");

  ASSERT_TRUE(mgr_->SendCommand(ctx_, name, "pwd > where.txt").has_value());
  EXPECT_TRUE(WaitFor([&] { return ReadFile(work_ / "where.txt") == work_.Path() + "\n"; }))
      << ReadFile(work_ / "where.txt") << srv_.Capture("=qelterm_auth:");

  auto again = mgr_->CreateShellSession(ctx_, name, work_.Path());
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qelterm_auth\n");
}

// The shell of "b" and the agent of "b_term" are two sessions: ending one
// leaves the other.
TEST_F(ViewServerTest, AShellIsNeverAnotherInstancesAgent) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "b_term", work_.Path(), "sleep 600"));
  ASSERT_TRUE(mgr_->CreateShellSession(ctx_, TerminalSessionName("b"), work_.Path()));
  EXPECT_TRUE(srv_.HasSession("qel_b_term"));
  EXPECT_TRUE(srv_.HasSession("qelterm_b"));
  ASSERT_TRUE(mgr_->Kill(ctx_, TerminalSessionName("b")));
  EXPECT_EQ(srv_.Sessions(), std::vector<std::string>{"qel_b_term"});
  auto listed = mgr_->ListSessions(ctx_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, std::vector<std::string>{"qel_b_term"});
}

// An agent that exits leaves its last screen: the pane stays (on that
// window only), capture still shows it, the session is not live, the
// panes query tells its status, and a respawn brings the program back in
// the same pane, its history kept.
TEST_F(ViewServerTest, AnExitedAgentKeepsItsLastScreen) {
  MakeSession("other");
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "quits", work_.Path(),
                                  "echo last words of the agent; exec sh -c 'read x; exit 3'"));
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "stays", work_.Path(), "sleep 600"));
  ASSERT_TRUE(
      WaitFor([&] { return srv_.Capture("=qel_quits:").find("last words") != std::string::npos; }));
  ASSERT_TRUE(mgr_->SendKeys(ctx_, "quits", {"bye", "Enter"}));
  ASSERT_TRUE(WaitFor([&] { return Display("=qel_quits:", "#{pane_dead}") == "1"; }))
      << srv_.Capture("=qel_quits:");

  EXPECT_EQ(srv_.Tmux({"show-options", "-g", "-w", "-v", "remain-on-exit"}), "off\n");
  EXPECT_EQ(srv_.Tmux({"show-options", "-w", "-v", "-t", "=other:", "remain-on-exit"}), "");
  // tmux writes its notice (a moment after it marks the pane dead) on the
  // last line, which scrolls the screen up by one: the first line goes to
  // the history.
  // The panes query reminds tmux of an exited child whose end it missed;
  // until then it tells no status and writes no notice.
  ASSERT_TRUE(WaitFor([&] {
    auto panes = mgr_->ListAgentPanes(ctx_);
    return panes && !panes->empty() && (*panes)[0].DeadStatus != -1;
  }));
  Expected<std::string> screen = std::string();
  ASSERT_TRUE(WaitFor([&] {
    screen = mgr_->CapturePane(ctx_, "quits");
    return screen && screen->find("Pane is dead (status 3") != std::string::npos;
  })) << (screen ? *screen : screen.error().Message());
  EXPECT_TRUE(screen->starts_with("bye\n")) << *screen;
  auto scrolled = mgr_->CapturePaneRange(ctx_, "quits", -1, -1);
  ASSERT_TRUE(scrolled) << scrolled.error().Message();
  EXPECT_EQ(*scrolled, "last words of the agent\n");

  auto live = mgr_->ListLiveSessions(ctx_);
  ASSERT_TRUE(live) << live.error().Message();
  EXPECT_EQ(*live, std::vector<std::string>{"qel_stays"});
  auto panes = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(panes) << panes.error().Message();
  ASSERT_EQ(panes->size(), 2u);
  EXPECT_EQ((*panes)[0].Session, "qel_quits");
  EXPECT_TRUE((*panes)[0].Dead);
  EXPECT_EQ((*panes)[0].DeadStatus, 3);
  EXPECT_GT((*panes)[0].WindowActivity, 1600000000);
  EXPECT_EQ((*panes)[1].Session, "qel_stays");
  EXPECT_FALSE((*panes)[1].Dead);

  auto info = mgr_->DescribeSession(ctx_, "quits");
  ASSERT_TRUE(info && info->has_value());
  EXPECT_TRUE((*info)->Dead);
  EXPECT_EQ((*info)->Path, work_.Path());
  EXPECT_EQ((*info)->Name, "qel_quits");
  EXPECT_EQ((*info)->Id, Display("=qel_quits:", "#{session_id}"));

  ASSERT_TRUE(mgr_->RespawnPane(ctx_, "quits", work_.Path(), "echo back again; sleep 600"));
  ASSERT_TRUE(
      WaitFor([&] { return srv_.Capture("=qel_quits:").find("back again") != std::string::npos; }));
  EXPECT_EQ(Display("=qel_quits:", "#{pane_dead}"), "0");
  EXPECT_EQ(Display("=qel_quits:", "#{history_limit}"), "10000");
  live = mgr_->ListLiveSessions(ctx_);
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, (std::vector<std::string>{"qel_quits", "qel_stays"}));
}

TEST_F(ViewServerTest, HistoryIsReachedByRange) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "long", work_.Path(), "seq 1 300; sleep 600", 80, 24));
  int history = 0;
  ASSERT_TRUE(WaitFor([&] {
    auto size = mgr_->HistorySize(ctx_, "long");
    history = size.value_or(0);
    return history >= 270;
  })) << history;
  // The oldest line of the history is the first line printed.
  auto oldest = mgr_->CapturePaneRange(ctx_, "long", -history, -history);
  ASSERT_TRUE(oldest) << oldest.error().Message();
  EXPECT_EQ(*oldest, "1\n");
  auto three = mgr_->CapturePaneRange(ctx_, "long", -history + 9, -history + 11);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, "10\n11\n12\n");
}

// The window takes the size asked for, and only that window; while a client
// is attached it would follow the client, and a resize fixes it again.
TEST_F(ViewServerTest, WindowSizesOfThatSessionOnly) {
  MakeSession("other");
  const std::string otherSize = Display("=other:", "#{window_width}x#{window_height}");
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "sized", work_.Path(), "sleep 600", 132, 41));
  EXPECT_EQ(Display("=qel_sized:", "#{window_width}x#{window_height}"), "132x41");
  ASSERT_TRUE(mgr_->ResizeWindow(ctx_, "sized", 100, 30));
  EXPECT_EQ(Display("=qel_sized:", "#{window_width}x#{window_height}"), "100x30");
  EXPECT_EQ(srv_.Tmux({"show-options", "-w", "-v", "-t", "=qel_sized:", "window-size"}),
            "manual\n");
  ASSERT_TRUE(mgr_->FollowClients(ctx_, "sized"));
  EXPECT_EQ(srv_.Tmux({"show-options", "-w", "-v", "-t", "=qel_sized:", "window-size"}),
            "latest\n");
  // With no client attached the size stays as it was.
  EXPECT_EQ(Display("=qel_sized:", "#{window_width}x#{window_height}"), "100x30");
  EXPECT_EQ(srv_.Tmux({"show-options", "-g", "-w", "-v", "window-size"}), "latest\n");
  EXPECT_EQ(srv_.Tmux({"show-options", "-w", "-v", "-t", "=other:", "window-size"}), "");
  EXPECT_EQ(Display("=other:", "#{window_width}x#{window_height}"), otherSize);
}

TEST_F(ViewServerTest, SendLineByIdTypesWordsThatAreKeyNames) {
  const std::string typed = work_ / "typed.txt";
  auto id = mgr_->CreateSession(
      ctx_, "reader", work_.Path(),
      "while IFS= read -r l; do printf '%s\\n' \"$l\" >> '" + typed + "'; done");
  ASSERT_TRUE(id) << id.error().Message();
  ASSERT_TRUE(mgr_->SendLineById(ctx_, *id, "Escape"));
  ASSERT_TRUE(mgr_->SendLineById(ctx_, *id, "C-c ; Home #{x}"));
  EXPECT_TRUE(WaitFor([&] { return ReadFile(typed) == "Escape\nC-c ; Home #{x}\n"; }))
      << ReadFile(typed);
}

TEST_F(ViewServerTest, AttachArgsAttachAClient) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "target", work_.Path(), "sleep 60").has_value());
  // A client needs a terminal: run the attach command in another session's
  // pane, outside of that session's own tmux environment.
  std::string command = "env -u TMUX";
  for (const auto& arg : mgr_->AttachArgs("target")) command += " '" + arg + "'";
  bool ok = false;
  srv_.Tmux({"new-session", "-d", "-s", "outer", "-x", "80", "-y", "24", command}, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(WaitFor([&] {
    return srv_.Tmux({"list-clients", "-F", "#{client_session}"}).find("qel_target") !=
           std::string::npos;
  })) << srv_.Capture("=outer:");
}

}  // namespace
}  // namespace corvalith::tmux
