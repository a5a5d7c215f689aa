// The tmux adapter against real tmux on a private server.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "fixtures.h"
#include "support/temp_dir.h"
#include "tmux/control.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

TEST_F(TmuxServerTest, CreateSessionInWorkDirWithItsOwnOptions) {
  MakeSession("other");
  auto id = mgr_->CreateSession(ctx_, "my feature", work_.Path(), "sh");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_TRUE(srv_.HasSession("qel_my_feature"));
  EXPECT_EQ(Display("=qel_my_feature:", "#{session_path}"), work_.Path());
  EXPECT_EQ(Display("=qel_my_feature:", "#{pane_current_path}"), work_.Path());
  // The agent's window took the placeholder's place: one window, running
  // the program.
  EXPECT_EQ(srv_.Tmux({"list-windows", "-t", "=qel_my_feature:", "-F", "#{pane_start_command}"}),
            "sh\n");
  EXPECT_EQ(LocalOption("qel_my_feature", "history-limit"), "10000\n");
  EXPECT_EQ(LocalOption("qel_my_feature", "mouse"), "on\n");
  // The pane itself keeps that much history, not just the option.
  EXPECT_EQ(Display("=qel_my_feature:", "#{history_limit}"), "10000");
  // Set on that session only: neither the server-wide values nor another
  // session change.
  EXPECT_EQ(srv_.Tmux({"show-options", "-g", "-v", "history-limit"}), "2000\n");
  EXPECT_EQ(srv_.Tmux({"show-options", "-g", "-v", "mouse"}), "off\n");
  EXPECT_EQ(LocalOption("other", "history-limit"), "");
  EXPECT_EQ(LocalOption("other", "mouse"), "");
  EXPECT_EQ(Display("=other:", "#{history_limit}"), "2000");

  // The id handed out is that session's.
  EXPECT_EQ(*id, Display("=qel_my_feature:", "#{session_id}"));

  // The program runs in the work directory.
  ASSERT_TRUE(mgr_->SendCommand(ctx_, "my feature", "pwd > where.txt").has_value());
  EXPECT_TRUE(WaitForFile("where.txt", work_.Path() + "\n")) << ReadFile(work_ / "where.txt");
}

// An agent that ends at once still leaves its pane (its window keeps its
// pane before the program starts): so it is when tmux runs as a process for
// each command, and when a control client carries them (then no tmux
// process is started for the creation at all).
TEST_F(TmuxServerTest, AnAgentThatEndsAtOnceKeepsItsPane) {
  MakeSession("other");
  auto host = exec::NewLocalHost();
  auto control = std::dynamic_pointer_cast<ControlExecutor>(MakeControlExecutor(host));
  ASSERT_NE(control, nullptr);
  // The control client attaches on its first call.
  ASSERT_TRUE(control->Run(ctx_, "tmux", {"has-session", "-t", "=other:"}));
  ASSERT_EQ(control->Stats().ClientsStarted, 1u);
  auto carriedHost = std::make_shared<FakeHost>(control);
  carriedHost->UseThisMachinesEnvironment();
  struct Case {
    std::string Name;
    std::shared_ptr<Manager> Mgr;
  };
  const std::vector<Case> cases = {
      {"processes", mgr_},
      {"carried", std::make_shared<Manager>(carriedHost)},
  };
  for (const Case& c : cases) {
    const std::uint64_t passedOn = control->Stats().PassedOn;
    auto id = c.Mgr->CreateSession(ctx_, c.Name, work_.Path(), "exit 7");
    ASSERT_TRUE(id.has_value()) << c.Name << ": " << id.error().Message();
    const std::string target = "=qel_" + c.Name + ":";
    EXPECT_TRUE(WaitFor([&] { return Display(target, "#{pane_dead}") == "1"; })) << c.Name;
    EXPECT_TRUE(srv_.HasSession("qel_" + c.Name)) << c.Name;
    EXPECT_EQ(Display(target, "#{history_limit}"), "10000") << c.Name;
    EXPECT_EQ(srv_.Tmux({"list-windows", "-t", target, "-F", "#{window_index}"}), "0\n") << c.Name;
    if (c.Name == "carried") {
      EXPECT_EQ(control->Stats().PassedOn, passedOn) << c.Name;
    }
  }
}

// Scrolled-off lines beyond tmux's default of 2000 stay in the pane.
TEST_F(TmuxServerTest, CreateSessionKeepsTenThousandLines) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "long", work_.Path(), "seq 1 6000; echo finished; sleep 600")
                  .has_value());
  std::string size;
  EXPECT_TRUE(WaitFor([&] {
    size = Display("=qel_long:", "#{history_size}");
    return !size.empty() && std::stoi(size) > 5000;
  })) << "history size "
      << size;
}

// tmux expands formats in a new session's name and directory; both must
// arrive as they are, and no command hidden in them may run.
TEST_F(TmuxServerTest, CreateSessionTakesNamesAndDirectoriesLiterally) {
  const std::string base = srv_.Dir();
  if (base.find_first_of(".: ") != std::string::npos) GTEST_SKIP() << "name would change: " << base;
  // "#(>FILE)" makes tmux run the shell line ">FILE", which creates FILE.
  const std::string injected = "#(>" + base + "/ran)";
  struct Case {
    std::string Name, DirName, Session;
  };
  // Another session keeps the server going between the cases.
  MakeSession("bystander");
  const std::vector<Case> cases = {
      {injected, "plain", "qel_" + injected},
      {"fix#H", "d#H", "qel_fix#H"},
      {"x##{session_id}", "#{pane_id}", "qel_x##{session_id}"},
      {"semi;", "d;", "qel_semi;"},
      {"p", "#(>" + base + "/ran-dir)", "qel_p"},
  };
  for (const auto& c : cases) {
    const std::string dir = work_ / c.DirName;
    std::filesystem::create_directories(dir);
    auto id = mgr_->CreateSession(ctx_, c.Name, dir, "sleep 600");
    ASSERT_TRUE(id.has_value()) << c.Name << ": " << id.error().Message();
    EXPECT_TRUE(srv_.HasSession(c.Session)) << c.Name;
    EXPECT_TRUE(*mgr_->HasSession(ctx_, c.Name)) << c.Name;
    EXPECT_EQ(Display(IdTarget(*id), "#{session_name}"), c.Session) << c.Name;
    EXPECT_EQ(Display(IdTarget(*id), "#{session_path}"), dir) << c.Name;
    EXPECT_EQ(Display(IdTarget(*id), "#{pane_current_path}"), dir) << c.Name;
    EXPECT_EQ(Display(IdTarget(*id), "#{history_limit}"), "10000") << c.Name;
    ASSERT_TRUE(mgr_->Kill(ctx_, c.Name).has_value()) << c.Name;
  }

  // tmux cannot keep "${" in a name: the session is refused and taken away.
  auto dollar = mgr_->CreateSession(ctx_, "#(touch${IFS}$TMUX_TMPDIR/ran-dollar)", work_.Path(), "sh");
  ASSERT_FALSE(dollar.has_value());
  EXPECT_EQ(
      dollar.error().Message(),
      "tmux new-session: tmux names the session qel_#(touch\\${IFS}\\$TMUX_TMPDIR/ran-dollar), "
      "not qel_#(touch${IFS}$TMUX_TMPDIR/ran-dollar)");
  for (const auto& name : srv_.Sessions())
    EXPECT_EQ(name.rfind("qel_", 0), std::string::npos) << name;

  // The literal names above show that tmux expanded nothing; had it run a
  // hidden command, that command's file might be there by now.
  EXPECT_FALSE(PathExists(base + "/ran"));
  EXPECT_FALSE(PathExists(base + "/ran-dir"));
  EXPECT_FALSE(PathExists(base + "/ran-dollar"));
}

TEST_F(TmuxServerTest, CreateSessionTwiceFails) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "dup", work_.Path(), "sh").has_value());
  auto again = mgr_->CreateSession(ctx_, "qel_dup", work_.Path(), "sh");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qel_dup\n");
}

TEST_F(TmuxServerTest, SendCommandReachesTheProgram) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "typing", work_.Path(), "sh").has_value());
  ASSERT_TRUE(mgr_->SendCommand(ctx_, "typing", "echo corvalith-$((6*7)) > out.txt").has_value());
  EXPECT_TRUE(WaitForFile("out.txt", "corvalith-42\n")) << srv_.Capture("=qel_typing:");
  // Key names are keys, other text is typed as it is.
  ASSERT_TRUE(
      mgr_->SendKeys(ctx_, "qel_typing", {"echo", "Space", "two words", " > keys.txt", "Enter"})
          .has_value());
  EXPECT_TRUE(WaitForFile("keys.txt", "two words\n")) << srv_.Capture("=qel_typing:");
}

TEST_F(TmuxServerTest, KillEndsExactlyThatSession) {
  MakeSession("qel_qel_x");
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "x", work_.Path(), "sh").has_value());
  ASSERT_TRUE(mgr_->Kill(ctx_, "qel_x").has_value());
  EXPECT_FALSE(srv_.HasSession("qel_x"));
  EXPECT_TRUE(srv_.HasSession("qel_qel_x"));

  auto again = mgr_->Kill(ctx_, "x");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().Message().rfind("tmux kill-session failed (exit 1): ", 0), 0u)
      << again.error().Message();
  EXPECT_EQ(again.error().Message().back(), '\n');
}

TEST_F(TmuxServerTest, ListSessions) {
  auto none = mgr_->ListSessions(ctx_);
  ASSERT_TRUE(none.has_value()) << none.error().Message();
  EXPECT_TRUE(none->empty()) << "no server is running yet";

  MakeSession("work");
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "b", work_.Path(), "sh").has_value());
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "a", work_.Path(), "sh").has_value());
  MakeSession("QEL_c");
  auto names = mgr_->ListSessions(ctx_);
  ASSERT_TRUE(names.has_value()) << names.error().Message();
  EXPECT_EQ(*names, (std::vector<std::string>{"qel_a", "qel_b"}));
}

// tmux takes a bare -t NAME for any session that begins with NAME when none
// is called NAME exactly; the adapter must never reach such a neighbour.
TEST_F(TmuxServerTest, TargetsNeverReachASessionByPrefix) {
  MakeSession("qel_ab");

  auto killed = mgr_->Kill(ctx_, "a");
  EXPECT_FALSE(killed.has_value());
  EXPECT_TRUE(srv_.HasSession("qel_ab"));

  auto typed = mgr_->SendKeys(ctx_, "a", {"echo leaked > leaked.txt", "Enter"});
  EXPECT_FALSE(typed.has_value());
  EXPECT_FALSE(mgr_->SendCommand(ctx_, "a", "echo leaked > leaked.txt").has_value());
  // tmux handles commands in order: once this has run, anything typed into
  // qel_ab before it would have run too.
  ASSERT_TRUE(mgr_->SendCommand(ctx_, "ab", "echo done > done.txt").has_value());
  ASSERT_TRUE(WaitForFile("done.txt", "done\n")) << srv_.Capture("=qel_ab:");
  EXPECT_FALSE(PathExists(work_ / "leaked.txt"));
  EXPECT_EQ(srv_.Capture("=qel_ab:").find("leaked"), std::string::npos);

  // A session whose program ends at once is gone right after it was made;
  // its options must not land on qel_ab.
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "a", work_.Path(), "true").has_value());
  EXPECT_EQ(LocalOption("qel_ab", "history-limit"), "");
  EXPECT_EQ(LocalOption("qel_ab", "mouse"), "");
}

// Keys typed by id reach the session made under that id and no other, not
// even a later session of the same name.
TEST_F(TmuxServerTest, SendByIdReachesOnlyThatSession) {
  // Another session keeps the server, and so its count of ids, going.
  MakeSession("bystander");
  auto first = mgr_->CreateSession(ctx_, "build", work_.Path(), "sh");
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  ASSERT_TRUE(IsSessionId(*first)) << *first;
  ASSERT_TRUE(mgr_->SendCommandById(ctx_, *first, "echo first > first.txt").has_value());
  EXPECT_TRUE(WaitForFile("first.txt", "first\n")) << srv_.Capture(IdTarget(*first));

  ASSERT_TRUE(mgr_->Kill(ctx_, "build").has_value());
  auto second = mgr_->CreateSession(ctx_, "build", work_.Path(), "sh");
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  EXPECT_NE(*second, *first);

  auto stale = mgr_->SendCommandById(ctx_, *first, "echo leaked > leaked.txt");
  ASSERT_FALSE(stale.has_value());
  EXPECT_EQ(stale.error().Message(),
            "tmux send-keys failed (exit 1): can't find session: " + *first + "\n");
  ASSERT_TRUE(mgr_->SendCommandById(ctx_, *second, "echo second > second.txt").has_value());
  ASSERT_TRUE(WaitForFile("second.txt", "second\n")) << srv_.Capture(IdTarget(*second));
  EXPECT_FALSE(PathExists(work_ / "leaked.txt"));
}

// Keys that tmux's command line would otherwise swallow: a final ";" and
// a first key that looks like a flag.
TEST_F(TmuxServerTest, SendKeysTypesSemicolonsAndDashesLiterally) {
  ASSERT_TRUE(mgr_->CreateSession(ctx_, "keys", work_.Path(), "sh").has_value());
  ASSERT_TRUE(
      mgr_->SendKeys(ctx_, "keys", {"echo one", ";", " echo two > semi.txt", "Enter"}).has_value());
  EXPECT_TRUE(WaitForFile("semi.txt", "two\n")) << srv_.Capture("=qel_keys:");

  auto dashed = mgr_->SendKeys(ctx_, "keys", {"-Z", " 2>/dev/null; echo dash > dash.txt;", "Enter"});
  ASSERT_TRUE(dashed.has_value()) << dashed.error().Message();
  EXPECT_TRUE(WaitForFile("dash.txt", "dash\n")) << srv_.Capture("=qel_keys:");

  ASSERT_TRUE(mgr_->SendCommand(ctx_, "keys", "echo '#{session_name} #H' > fmt.txt").has_value());
  EXPECT_TRUE(WaitForFile("fmt.txt", "#{session_name} #H\n")) << srv_.Capture("=qel_keys:");
}

}  // namespace
}  // namespace corvalith::tmux
