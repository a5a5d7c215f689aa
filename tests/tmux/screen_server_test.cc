// Reading the bottom of an agent's screen and answering it, and what the
// monitor in a pane of its own asks of tmux for notifications, against
// real tmux on a private server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tmux/control.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using ScreenServerTest = TmuxServerTest;

// The lines of a capture, without their line feeds.
Lines LinesOf(const std::string& text) {
  Lines lines;
  size_t start = 0;
  for (size_t eol; (eol = text.find('\n', start)) != std::string::npos; start = eol + 1) {
    lines.push_back(text.substr(start, eol - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

TEST_F(ScreenServerTest, CaptureTailEndsAtTheCursorsPrompt) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "tail", work_.Path(),
                                  "seq 1 30; printf 'ready> '; exec cat", 80, 24));
  Expected<PaneTail> tail = Fail(Error("not captured"));
  ASSERT_TRUE(WaitFor([&] {
    tail = mgr_->CaptureTail(ctx_, "tail", 24, 0);
    return tail && tail->Text.find("ready>") != std::string::npos;
  })) << (tail ? tail->Text : tail.error().Message());

  // The whole screen: 30 has scrolled the first lines away.
  EXPECT_EQ(tail->Height, 24);
  EXPECT_EQ(tail->FirstLine, 0);
  Lines lines = LinesOf(tail->Text);
  ASSERT_EQ(lines.size(), 24u) << tail->Text;
  EXPECT_EQ(lines.front(), "8");
  const int cursor = tail->CursorY - tail->FirstLine;
  ASSERT_GE(cursor, 0);
  ASSERT_LT(cursor, static_cast<int>(lines.size()));
  EXPECT_EQ(lines[cursor], "ready>");
  EXPECT_EQ(tail->Bytes, std::string("23 24\n").size() + tail->Text.size());

  // Only the bottom when the height is known.
  auto bottom = mgr_->CaptureTail(ctx_, "tail", 3, 24);
  ASSERT_TRUE(bottom) << bottom.error().Message();
  EXPECT_EQ(bottom->FirstLine, 21);
  EXPECT_EQ(LinesOf(bottom->Text), (Lines{"29", "30", "ready>"}));
  EXPECT_EQ(bottom->CursorY - bottom->FirstLine, 2);

  auto missing = mgr_->CaptureTail(ctx_, "tai", 3, 24);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("tmux capture-pane failed (exit 1): ", 0), 0u)
      << missing.error().Message();
}

TEST_F(ScreenServerTest, TypeTextTypesLinesAsTheUserWould) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "typed", work_.Path(), "exec cat > typed.txt"));
  ASSERT_TRUE(WaitFor([&] { return PathExists(work_ / "typed.txt"); }));
  ASSERT_TRUE(mgr_->TypeText(ctx_, "typed", "Enter C-c ls;"));
  ASSERT_TRUE(WaitForFile("typed.txt", "Enter C-c ls;\n")) << ReadFile(work_ / "typed.txt");
  ASSERT_TRUE(mgr_->TypeText(ctx_, "typed", "first\nsecond\r\nthird\n"));
  EXPECT_TRUE(WaitForFile("typed.txt", "Enter C-c ls;\nfirst\nsecond\nthird\n"))
      << ReadFile(work_ / "typed.txt");
  EXPECT_EQ(srv_.Tmux({"list-buffers"}), "") << "the paste's buffer is gone";

  auto missing = mgr_->TypeText(ctx_, "nobody", "a\nb");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message().rfind("tmux paste-buffer failed (exit 1): ", 0), 0u)
      << missing.error().Message();
}

// A paste is bracketed when the program in the pane asked for that, and
// only then; its line breaks arrive as CR, and Enter after it.
TEST_F(ScreenServerTest, APasteIsBracketedOnlyWhenTheProgramAskedForIt) {
  struct Case {
    std::string Name;
    bool Asks;
    std::string Want;
  };
  const Case cases[] = {
      {"brackets", true, "\x1b[200~one\rtwo\x1b[201~\r"},
      {"plain", false, "one\rtwo\r"},
  };
  for (const Case& c : cases) {
    const std::string file = c.Name + ".bin";
    // Raw input, so that every byte lands in the file as it came; "ready"
    // shows once tmux has read the mode before it.
    const std::string program = "stty raw -echo; " +
                                std::string(c.Asks ? "printf '\\033[?2004h'; " : "") +
                                "printf ready; exec cat > " + file;
    ASSERT_TRUE(mgr_->CreateSession(ctx_, c.Name, work_.Path(), program));
    ASSERT_TRUE(WaitFor([&] {
      return PathExists(work_ / file) &&
             srv_.Capture(ExactTarget(SessionName(c.Name))).find("ready") != std::string::npos;
    })) << c.Name;
    ASSERT_TRUE(mgr_->TypeText(ctx_, c.Name, "one\ntwo"));
    EXPECT_TRUE(WaitForFile(file, c.Want)) << c.Name << ": " << ReadFile(work_ / file);
  }
}

TEST_F(ScreenServerTest, PassthroughIsAllowedInThatPaneOnly) {
  MakeSession("monitor");
  MakeSession("other");
  const std::string pane = Display("=monitor:", "#{pane_id}");
  const std::string otherPane = Display("=other:", "#{pane_id}");
  ASSERT_EQ(pane.rfind('%', 0), 0u) << pane;
  ASSERT_TRUE(mgr_->AllowPassthrough(ctx_, pane));
  EXPECT_EQ(srv_.Tmux({"show-options", "-p", "-v", "-t", pane, "allow-passthrough"}), "on\n");
  EXPECT_EQ(srv_.Tmux({"show-options", "-p", "-v", "-t", otherPane, "allow-passthrough"}), "");
  EXPECT_EQ(srv_.Tmux({"show-options", "-g", "-v", "allow-passthrough"}), "off\n");

  auto gone = mgr_->AllowPassthrough(ctx_, "%999");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message().rfind("tmux set-option failed (exit 1): ", 0), 0u)
      << gone.error().Message();
}

// The terminals of the clients on the session that holds a pane: a user's
// client, attached from a pane of a second server, and never a control
// client (the one that carries this program's calls sits on the same
// session).
TEST_F(ScreenServerTest, ClientTerminalsAreTheUsersOnThatSession) {
  MakeSession("watched");
  MakeSession("alone");
  const std::string outer = work_ / "outer.sock";
  struct OuterServer {
    const TmuxServer& Srv;
    std::string Socket;
    ~OuterServer() { Srv.Tmux({"-S", Socket, "kill-server"}); }
  } outerServer{srv_, outer};
  bool ok = false;
  srv_.Tmux({"-S",          outer,
             "-f",          "/dev/null",
             "new-session", "-d",
             "-s",          "outer",
             "-x",          "80",
             "-y",          "24",
             "env",         "-u",
             "TMUX",        "TERM=xterm-256color",
             "tmux",        "attach-session",
             "-t",          "=watched:"},
            &ok);
  ASSERT_TRUE(ok);
  const auto clients = [&] { return srv_.Tmux({"list-clients", "-t", "=watched:"}); };
  ASSERT_TRUE(WaitFor([&] { return !clients().empty(); }));

  Manager carried(WithControlClient(exec::NewLocalHost()));
  ASSERT_TRUE(carried.HasSession(ctx_, "watched"));  // starts the control client
  ASSERT_TRUE(WaitFor([&] { return LinesOf(clients()).size() == 2u; })) << clients();

  const std::string pane = Display("=watched:", "#{pane_id}");
  auto terminals = carried.ClientTerminals(ctx_, pane);
  ASSERT_TRUE(terminals) << terminals.error().Message();
  EXPECT_EQ(*terminals, Lines{"xterm-256color"});
  auto none = carried.ClientTerminals(ctx_, Display("=alone:", "#{pane_id}"));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(*none, Lines{});

  // The user's client shows the pane: it is in view. The control client,
  // which tmux counts as focused too, shows a pane of no other session.
  auto seen = carried.PaneInView(ctx_, pane);
  ASSERT_TRUE(seen) << seen.error().Message();
  EXPECT_TRUE(*seen);
  auto unseen = carried.PaneInView(ctx_, Display("=alone:", "#{pane_id}"));
  ASSERT_TRUE(unseen) << unseen.error().Message();
  EXPECT_FALSE(*unseen);
  // Another pane of the session, made active: the first is out of view.
  srv_.Tmux({"split-window", "-d", "-t", "=watched:", "sleep 600"});
  srv_.Tmux({"select-pane", "-t", "=watched:.1"});
  auto behind = carried.PaneInView(ctx_, pane);
  ASSERT_TRUE(behind) << behind.error().Message();
  EXPECT_FALSE(*behind);
  EXPECT_FALSE(carried.PaneInView(ctx_, "=watched:"));
}

}  // namespace
}  // namespace corvalith::tmux
