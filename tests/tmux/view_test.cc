// Capturing panes, testing for sessions, shell sessions and the attach
// command against the fake executor: exact tmux argument lists and every
// failure message.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using ViewTest = TmuxManagerTest;

// The leading "qel_" is dropped before "qelterm_" goes on, so an instance gives the same shell
// name with or without its prefix. A leading "qelterm_" is not dropped: calling the function on
// its own result yields "qelterm_qelterm_b", so it must be applied once. An empty name gives the
// bare prefix, which still counts as a shell's name.
TEST(TerminalSessionNameTest, Table) {
  struct Case {
    std::string In, Want;
  };
  const std::vector<Case> cases = {
      {"auth", "qelterm_auth"},
      {"qel_auth", "qelterm_auth"},
      {"my feature.x", "qelterm_my_feature_x"},
      {"b_term", "qelterm_b_term"},
      {"qelterm_b", "qelterm_qelterm_b"},
      {"", "qelterm_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TerminalSessionName(c.In), c.Want) << c.In;
    EXPECT_TRUE(IsTerminalSessionName(TerminalSessionName(c.In))) << c.In;
    // No agent's session is ever a shell's, nor the other way round.
    EXPECT_FALSE(IsTerminalSessionName(SessionName(c.In))) << c.In;
    // Marking shells by a "_term" suffix would make the shell of "auth" and the agent of
    // "auth_term" both "qel_auth_term". With a prefix of its own the shell is "qelterm_auth" and
    // the two stay apart.
    EXPECT_NE(TerminalSessionName(c.In), SessionName(c.In + "_term")) << c.In;
    // The prefixes part at the fourth character, "_" against "t", so a filter on "qel_" passes
    // shells by.
    EXPECT_FALSE(TerminalSessionName(c.In).starts_with("qel_")) << c.In;
  }
}

// An operation takes a shell session's name as it is, and sanitizes any
// other name.
TEST(SessionForTest, ShellNamesStayAgentNamesAreSanitized) {
  EXPECT_EQ(SessionFor("qelterm_auth"), "qelterm_auth");
  EXPECT_EQ(SessionFor("auth"), "qel_auth");
  EXPECT_EQ(SessionFor("qel_auth"), "qel_auth");
  // Without the underscore this is not the shell prefix, so the word is treated as an ordinary
  // instance name and gets "qel_" in front.
  EXPECT_EQ(SessionFor("qelterm"), "qel_qelterm");
  EXPECT_EQ(SessionFor("a.b"), "qel_a_b");
}

// The leading "=" turns off tmux's prefix matching and the final ":" marks the name as a
// session's. The list starts with "tmux" itself, so a caller can run it as a whole command line.
TEST_F(ViewTest, AttachArgsTargetTheSanitizedNameExactly) {
  const Manager mgr(HostOf(fake_), Server{});
  EXPECT_EQ(mgr.AttachArgs("my feature"),
            (Lines{"tmux", "attach-session", "-t", "=qel_my_feature:"}));
  EXPECT_EQ(mgr.AttachArgs("qel_x"), (Lines{"tmux", "attach-session", "-t", "=qel_x:"}));
  EXPECT_EQ(mgr.AttachArgs(TerminalSessionName("auth")),
            (Lines{"tmux", "attach-session", "-t", "=qelterm_auth:"}));
}

TEST_F(ViewTest, CapturePaneReturnsOutputUnchanged) {
  const std::string screen = "\x1b[31mred\x1b[39m line\n  indented \n\n";
  // Exit takes the exit code, then the error text, then the output. The screen here has colour
  // codes, an indent, a trailing blank and an empty last line, so trimming or stripping of any
  // kind would show.
  fake_->Expect("tmux", {"capture-pane"}, Exit(0, "", screen));
  auto got = mgr_->CapturePane(ctx_, "my feature");
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(*got, screen);
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux capture-pane -p -e -t =qel_my_feature:"}));
  ExpectAllViaRun();
}

// A failure has two forms. When tmux ran and refused, the message carries the exit code and tmux's
// error text with its newline; when it could not be run, the message is the step's name and the
// executor's error, which stays reachable through Is.
TEST_F(ViewTest, CapturePaneFailures) {
  fake_->Expect("tmux", {"capture-pane"}, Exit(1, "can't find session: qel_x\n"));
  auto missing = mgr_->CapturePane(ctx_, "qel_x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().Message(),
            "tmux capture-pane failed (exit 1): can't find session: qel_x\n");

  Error boom("exec: \"tmux\": executable file not found");
  fake_->ExpectError("tmux", {"capture-pane"}, boom);
  auto unrun = mgr_->CapturePane(ctx_, "x");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(),
            "tmux capture-pane: exec: \"tmux\": executable file not found");
  EXPECT_TRUE(unrun.error().Is(boom));
}

TEST_F(ViewTest, HasSessionByExitCode) {
  struct Case {
    std::int64_t Exit;
    bool Want;
  };
  // Exit code 0 means yes and the other codes tried here mean no, even 127 and -1: they are
  // answers, not errors. The error text has no say in the result.
  for (const Case& c : {Case{0, true}, Case{1, false}, Case{127, false}, Case{-1, false}}) {
    fake_->Expect("tmux", {"has-session"}, Exit(c.Exit, c.Exit == 0 ? "" : "no server\n"));
    auto got = mgr_->HasSession(ctx_, "a.b");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(*got, c.Want) << "exit " << c.Exit;
  }
  for (const auto& line : fake_->Lines()) EXPECT_EQ(line, "tmux has-session -t =qel_a_b:");
  ExpectAllViaRun();
}

// The results are dropped because just the targets matter. Were a shell's name sanitized like an
// agent's, these calls would go to "qel_qelterm_auth", a different session.
TEST_F(ViewTest, ShellSessionsAreReachedUnderTheirOwnName) {
  const std::string shell = TerminalSessionName("auth");
  (void)mgr_->CapturePane(ctx_, shell);
  (void)mgr_->HasSession(ctx_, shell);
  (void)mgr_->Kill(ctx_, shell);
  (void)mgr_->SendKeys(ctx_, shell, {"ls"});
  EXPECT_EQ(
      fake_->Lines(),
      (Lines{"tmux capture-pane -p -e -t =qelterm_auth:", "tmux has-session -t =qelterm_auth:",
             "tmux kill-session -t =qelterm_auth:", "tmux send-keys -t =qelterm_auth: ls"}));
}

// tmux counts lines from the top of the visible screen: 0 is its first line and negative numbers
// lie in the history. Both ends are included, so -120 to -97 is 24 lines, as is 0 to 23.
TEST_F(ViewTest, CapturePaneRangeReachesIntoTheHistory) {
  fake_->Expect("tmux", {"capture-pane"}, Exit(0, "", "old line\n"));
  auto got = mgr_->CapturePaneRange(ctx_, "a.b", -120, -97);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, "old line\n");
  fake_->Expect("tmux", {"capture-pane"}, Exit(1, "can't find session: qel_a_b\n"));
  auto missing = mgr_->CapturePaneRange(ctx_, "a.b", 0, 23);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "tmux capture-pane failed (exit 1): can't find session: qel_a_b\n");
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux capture-pane -p -e -S -120 -E -97 -t =qel_a_b:",
                                   "tmux capture-pane -p -e -S 0 -E 23 -t =qel_a_b:"}));
  ExpectAllViaRun();
}

TEST_F(ViewTest, HistorySizeIsANumber) {
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", "4711\n"));
  auto got = mgr_->HistorySize(ctx_, "x");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, 4711);
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux display-message -p -t =qel_x: #{history_size}"}));

  struct Case {
    exec::Result Answer;
    std::string Want;
  };
  // The whole answer must be a number of zero or more: "12 lines" is not read as 12, and -3 is
  // refused since a history has no negative size. The message quotes the answer without its
  // newline, whereas tmux's own error text keeps it.
  const Case cases[] = {
      {Exit(1, "can't find session: qel_x\n"),
       "tmux display-message failed (exit 1): can't find session: qel_x\n"},
      {Exit(0, "", "\n"), "tmux display-message: not a number: "},
      {Exit(0, "", "12 lines\n"), "tmux display-message: not a number: 12 lines"},
      {Exit(0, "", "-3\n"), "tmux display-message: not a number: -3"},
  };
  for (const Case& c : cases) {
    // A fresh fake for each case keeps one case's scripted answer and recorded calls out of the
    // next.
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"display-message"}, c.Answer);
    auto failed = Manager(HostOf(fakeExec), Server{}).HistorySize(ctx_, "x");
    ASSERT_FALSE(failed) << c.Want;
    EXPECT_EQ(failed.error().Message(), c.Want);
  }
}

TEST_F(ViewTest, WindowSizeCommandsActOnThatSessionOnly) {
  ASSERT_TRUE(mgr_->ResizeWindow(ctx_, "a b", 132, 41));
  ASSERT_TRUE(mgr_->FollowClients(ctx_, "a b"));
  // tmux expands formats in the directory and takes a final ";" as the end of a command, so
  // "/w/#x;" has to go out as "/w/##x\;". The -k flag lets the respawn replace a program that is
  // still running as well as one that has ended.
  ASSERT_TRUE(mgr_->RespawnPane(ctx_, "a b", "/w/#x;", "claude --go"));
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux resize-window -t =qel_a_b: -x 132 -y 41",
                                   "tmux set-option -w -t =qel_a_b: window-size latest",
                                   "tmux respawn-pane -k -t =qel_a_b: -c /w/##x\\; claude --go"}));
  // With -g an option would be set for the whole server, and other sessions' windows would change
  // too.
  for (const auto& call : fake_->Calls()) {
    for (const auto& arg : call.Args) EXPECT_NE(arg, "-g") << call.Line();
  }

  struct Case {
    std::function<Expected<void>(const Manager&)> Op;
    std::string Step;
  };
  const Case cases[] = {
      {[&](const Manager& m) { return m.ResizeWindow(ctx_, "x", 80, 24); }, "tmux resize-window"},
      {[&](const Manager& m) { return m.FollowClients(ctx_, "x"); }, "tmux set-option"},
      {[&](const Manager& m) { return m.RespawnPane(ctx_, "x", "/w", "claude"); },
       "tmux respawn-pane"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Step);
    auto failing = std::make_shared<FakeExecutor>();
    // The empty argument list matches whichever subcommand the operation runs, so one script
    // serves all three cases.
    failing->Expect("tmux", {}, Exit(1, "can't find session: qel_x\n"));
    auto failed = c.Op(Manager(HostOf(failing)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), c.Step + " failed (exit 1): can't find session: qel_x\n");
    auto unrun = std::make_shared<FakeExecutor>();
    unrun->ExpectError("tmux", {}, Error("no tmux"));
    failed = c.Op(Manager(HostOf(unrun)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), c.Step + ": no tmux");
  }
}

// Unlike a nonzero exit code, a command that could not be run says nothing about the session, so
// it comes back as an error and not as false.
TEST_F(ViewTest, HasSessionRunnerError) {
  Error boom("fork failed");
  fake_->ExpectError("tmux", {"has-session"}, boom);
  auto got = mgr_->HasSession(ctx_, "x");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "tmux has-session: fork failed");
  EXPECT_TRUE(got.error().Is(boom));
}

TEST_F(ViewTest, CreateShellSessionCommands) {
  // The reply gives the session id, the window id and the name tmux settled on. The first two
  // become the targets of the later steps: "$4" for the option, "@6" for the window to replace.
  // The order matters, as tmux fixes a pane's history limit when the pane is made: "cat" holds the
  // session open until the limit is set, then new-window -k puts the real shell in its place.
  fake_->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qelterm_auth\n"));
  auto id = mgr_->CreateShellSession(ctx_, "qelterm_auth", "/src/app-corvalith-auth");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "$4");
  // No mouse option, no remain-on-exit, and the window runs tmux's default
  // shell.
  EXPECT_EQ(fake_->Lines(),
            (Lines{"tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s "
                   "qelterm_auth -c /src/app-corvalith-auth cat",
                   "tmux set-option -t $4: history-limit 10000",
                   "tmux new-window -k -t @6 -c /src/app-corvalith-auth"}));
  // The work directory is one argument, spaces and all, and literal.
  fake_ = std::make_shared<FakeExecutor>();
  // The manager from the fixture still talks to the old fake, so a new fake needs a new manager.
  mgr_ = std::make_shared<Manager>(HostOf(fake_), Server{});
  // The name is sent as "qel_x##" and tmux reports it expanded, as "qel_x#". It lacks the shell
  // prefix, so it is sanitized like an agent's name.
  fake_->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qel_x#\n"));
  ASSERT_TRUE(mgr_->CreateShellSession(ctx_, "x#", "/a b/c#d;").has_value());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  // The arguments are compared one by one because a joined line would not show whether "/a b" was
  // split at its space.
  EXPECT_EQ(calls[0].Args,
            (Lines{"new-session", "-d", "-P", "-F", "#{session_id} #{window_id} #{session_name}",
                   "-s", "qel_x##", "-c", "/a b/c##d\\;", "cat"}));
  EXPECT_EQ(calls[2].Args, (Lines{"new-window", "-k", "-t", "@6", "-c", "/a b/c##d\\;"}));
  ExpectAllViaRun();
}

// The history limit is a nicety: whether tmux refuses it or cannot be run for it, creation goes
// on. Six calls are three for each session, so new-window still ran both times.
TEST_F(ViewTest, CreateShellSessionIgnoresOptionFailure) {
  fake_->Expect("tmux", {"set-option"}, Exit(1, "invalid option\n"));
  EXPECT_TRUE(mgr_->CreateShellSession(ctx_, "x", "/w").has_value());
  fake_->ExpectError("tmux", {"set-option"}, Error("gone"));
  EXPECT_TRUE(mgr_->CreateShellSession(ctx_, "x", "/w").has_value());
  EXPECT_EQ(fake_->Lines().size(), 6u);
}

TEST_F(ViewTest, CreateShellSessionFailures) {
  fake_->Expect("tmux", {"new-session"}, Exit(1, "duplicate session: qelterm_x\n"));
  auto dup = mgr_->CreateShellSession(ctx_, "qelterm_x", "/w");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qelterm_x\n");

  Error boom("no tmux");
  fake_->ExpectError("tmux", {"new-session"}, boom);
  auto unrun = mgr_->CreateShellSession(ctx_, "qelterm_x", "/w");
  ASSERT_FALSE(unrun.has_value());
  EXPECT_EQ(unrun.error().Message(), "tmux new-session: no tmux");
  EXPECT_TRUE(unrun.error().Is(boom));

  // Neither failure runs anything more.
  const std::string create =
      "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qelterm_x -c /w "
      "cat";
  EXPECT_EQ(fake_->Lines(), (Lines{create, create}));

  // A window that cannot be made takes the session with it.
  auto fake2 = std::make_shared<FakeExecutor>();
  // Left alone, the session would keep its name with just the placeholder in it, and a later
  // creation would fail as a duplicate. It is killed by the id from the reply, which needs no "=",
  // and the caller gets the new-window error.
  fake2->Expect("tmux", {"new-session"}, Exit(0, "", "$4 @6 qelterm_x\n"));
  fake2->Expect("tmux", {"new-window"}, Exit(1, "no space for new window\n"));
  auto window = Manager(HostOf(fake2), Server{}).CreateShellSession(ctx_, "qelterm_x", "/w");
  ASSERT_FALSE(window.has_value());
  EXPECT_EQ(window.error().Message(), "tmux new-window failed (exit 1): no space for new window\n");
  EXPECT_EQ(fake2->Lines().back(), "tmux kill-session -t $4:");
}

// The bottom of the screen in one call: the cursor and height first, then
// the lines from START = heightHint - lines (never below 0) to the end.
TEST_F(ViewTest, CaptureTailAsksForCursorAndLinesInOneCall) {
  struct Case {
    int Lines, Hint;
    std::string Start;
  };
  // 40 - 12 gives 28. With no hint (0 - 12) or a hint smaller than the line count (5 - 12) the
  // result would be negative, which tmux would read as history, so it becomes 0; 3 - 3 is 0 by
  // itself.
  for (const Case& c : {Case{12, 40, "28"}, Case{12, 0, "0"}, Case{12, 5, "0"}, Case{3, 3, "0"}}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"display-message"}, Exit(0, "", "0 40\n"));
    ASSERT_TRUE(Manager(HostOf(fakeExec), Server{}).CaptureTail(ctx_, "a.b", c.Lines, c.Hint));
    // The lone ";" makes tmux run both commands from one invocation, so no second process has to
    // start between reading the cursor and the text. There is no -e here: the text comes without
    // colour codes.
    EXPECT_EQ(fakeExec->Lines(),
              Lines{"tmux display-message -p -t =qel_a_b: #{cursor_y} #{pane_height} ; "
                    "capture-pane -p -t =qel_a_b: -S " +
                    c.Start})
        << c.Lines << " lines, hint " << c.Hint;
  }
}

TEST_F(ViewTest, CaptureTailTellsWhereTheCursorIs) {
  const std::string out = "38 40\nquestion?\n> \nstatus\n";
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", out));
  auto tail = mgr_->CaptureTail(ctx_, "x", 3, 40);
  ASSERT_TRUE(tail) << tail.error().Message();
  EXPECT_EQ(tail->Text, "question?\n> \nstatus\n");
  EXPECT_EQ(tail->FirstLine, 37);
  EXPECT_EQ(tail->CursorY, 38);
  EXPECT_EQ(tail->Height, 40);
  EXPECT_EQ(tail->Bytes, out.size());

  // A pane that shrank below the hint: tmux gives its last line.
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", "9 10\nlast\n"));
  tail = mgr_->CaptureTail(ctx_, "x", 3, 40);
  ASSERT_TRUE(tail) << tail.error().Message();
  EXPECT_EQ(tail->FirstLine, 9);
  EXPECT_EQ(tail->Text, "last\n");
}

TEST_F(ViewTest, CaptureTailFailures) {
  struct Case {
    exec::Result Answer;
    std::string Want;
  };
  // The first line must be exactly two numbers, neither negative. Just that line is quoted in the
  // message, so "12\nline\n" is reported as "12". Errors name capture-pane although
  // display-message comes first in the call.
  const Case cases[] = {
      {Exit(1, "can't find session: =qel_x:\n"),
       "tmux capture-pane failed (exit 1): can't find session: =qel_x:\n"},
      {Exit(0, "", ""), "tmux capture-pane: unexpected output: "},
      {Exit(0, "", "12\nline\n"), "tmux capture-pane: unexpected output: 12"},
      {Exit(0, "", "a 24\nline\n"), "tmux capture-pane: unexpected output: a 24"},
      {Exit(0, "", "-1 24\n"), "tmux capture-pane: unexpected output: -1 24"},
      {Exit(0, "", "1 24 7\n"), "tmux capture-pane: unexpected output: 1 24 7"},
  };
  for (const Case& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"display-message"}, c.Answer);
    auto failed = Manager(HostOf(fakeExec), Server{}).CaptureTail(ctx_, "x", 12, 0);
    ASSERT_FALSE(failed) << c.Want;
    EXPECT_EQ(failed.error().Message(), c.Want);
  }
  Error boom("no tmux");
  fake_->ExpectError("tmux", {"display-message"}, boom);
  auto unrun = mgr_->CaptureTail(ctx_, "x", 12, 0);
  ASSERT_FALSE(unrun);
  EXPECT_EQ(unrun.error().Message(), "tmux capture-pane: no tmux");
  EXPECT_TRUE(unrun.error().Is(boom));
}

TEST_F(ViewTest, PassthroughAndClientsActOnAPaneId) {
  // The first field is 1 for a control client, which has no terminal to draw on. The last client
  // reports an empty terminal name and is left out as well, so two of the four remain.
  fake_->Expect("tmux", {"list-clients"}, Exit(0, "", "1 xterm\n0 xterm-256color\n0 screen\n0 \n"));
  ASSERT_TRUE(mgr_->AllowPassthrough(ctx_, "%3"));
  auto terminals = mgr_->ClientTerminals(ctx_, "%12");
  ASSERT_TRUE(terminals) << terminals.error().Message();
  EXPECT_EQ(*terminals, (Lines{"xterm-256color", "screen"})) << "control clients are left out";
  EXPECT_EQ(fake_->Lines(),
            (Lines{"tmux set-option -p -t %3 allow-passthrough on",
                   "tmux list-clients -t %12 -F #{client_control_mode} #{client_termname}"}));

  // Only a pane id: anything else would be looked up some other way.
  for (const std::string pane : {"", "%", "3", "%3a", "$3", "=qel_x:", "%3:", " %3"}) {
    // A pane id is "%" and digits with nothing before or after. Other text is refused with the
    // step's name in the message, before tmux is called.
    auto set = mgr_->AllowPassthrough(ctx_, pane);
    ASSERT_FALSE(set) << pane;
    EXPECT_EQ(set.error().Message(), "tmux set-option: not a pane id: " + pane);
    auto listed = mgr_->ClientTerminals(ctx_, pane);
    ASSERT_FALSE(listed) << pane;
    EXPECT_EQ(listed.error().Message(), "tmux list-clients: not a pane id: " + pane);
  }
  // Still the two calls from the start: none of the refused ids reached the executor.
  EXPECT_EQ(fake_->Lines().size(), 2u);

  fake_->Expect("tmux", {"set-option"}, Exit(1, "can't find pane: %3\n"));
  fake_->Expect("tmux", {"list-clients"}, Exit(1, "can't find pane: %3\n"));
  auto set = mgr_->AllowPassthrough(ctx_, "%3");
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error().Message(), "tmux set-option failed (exit 1): can't find pane: %3\n");
  auto listed = mgr_->ClientTerminals(ctx_, "%3");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().Message(), "tmux list-clients failed (exit 1): can't find pane: %3\n");
  fake_->ExpectError("tmux", {"set-option"}, Error("no tmux"));
  fake_->ExpectError("tmux", {"list-clients"}, Error("no tmux"));
  EXPECT_EQ(mgr_->AllowPassthrough(ctx_, "%3").error().Message(), "tmux set-option: no tmux");
  EXPECT_EQ(mgr_->ClientTerminals(ctx_, "%3").error().Message(), "tmux list-clients: no tmux");
}

}  // namespace
}  // namespace corvalith::tmux
