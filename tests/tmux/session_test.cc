// Session names and the session commands (create, kill, list) against the
// fake executor: exact tmux argument lists and every failure message.
#include "tmux/session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"

namespace corvalith::tmux {
namespace {

// SanitizeName replaces each space, full stop and colon with one "_" and then adds "qel_" unless
// the result already begins with it. The order shows in "qel.abc": replaced first it is "qel_abc"
// and needs no prefix, while the other order would give "qel_qel_abc". Other bytes pass through,
// tabs, "/" and UTF-8 included.
TEST(SanitizeNameTest, Table) {
  struct Case {
    std::string In, Want;
  };
  // "..." gives "qel_" plus three underscores, and the prefix test minds case, so "QEL_x" gets a
  // prefix of its own. The literal with "\x9f" is split before its "e" because a hex escape takes
  // in every hex digit that follows it.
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
    EXPECT_EQ(SanitizeName(c.In), c.Want) << "name \"" << c.In << "\"";
    // Callers pass both a feature's name and a finished session name, such as those a listing
    // returns. A second pass must change nothing, or the second kind would miss its session.
    EXPECT_EQ(SanitizeName(SanitizeName(c.In)), SanitizeName(c.In)) << "idempotent: " << c.In;
    EXPECT_EQ(SessionName(c.In), SanitizeName(c.In));
  }
}

// tmux takes a bare target as a prefix or pattern too, so "qel_a" could reach "qel_ab"; the
// leading "=" demands the whole name and the ":" ends the session part. ExactTarget only wraps:
// the space in "qel_my feature" stays, so the name has to be sanitized before it gets here.
TEST(ExactTargetTest, WrapsNameForExactMatch) {
  EXPECT_EQ(ExactTarget("qel_a"), "=qel_a:");
  EXPECT_EQ(ExactTarget("qel_my feature"), "=qel_my feature:");
  EXPECT_EQ(ExactTarget(""), "=:");
}

TEST(SessionIdTest, TargetsAndRecognition) {
  // A session id already names one session exactly, so it takes the ":" but no "=".
  EXPECT_EQ(IdTarget("$3"), "$3:");
  EXPECT_EQ(IdTarget("$120"), "$120:");
  struct Case {
    std::string Text;
    bool Want;
  };
  // An id is "$" and then one or more digits, with nothing before or after. "$3:" is a target, not
  // an id, and "@3" and "%3" are the ids of a window and a pane.
  const std::vector<Case> cases = {
      {"$0", true},  {"$3", true},     {"$120", true},  {"", false},    {"$", false},
      {"3", false},  {"$3:", false},   {"$-1", false},  {"$ 3", false}, {"@3", false},
      {"%3", false}, {"qel_x", false}, {"=$3:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSessionId(c.Text), c.Want) << "\"" << c.Text << "\"";
}

TEST(CheckNameTest, RefusesWhatTmuxWouldRewrite) {
  struct Case {
    std::string Name, Reason;  // reason "" when the name is fine
  };
  // "$" is refused only where it could begin a variable's name: "a$1", "cost$" and "a$-b" pass,
  // "a$b" and "a$_" do not. "#" alone is fine, so "#(touch${IFS}/tmp/x)" fails for its "${". The
  // UTF-8 rows are a stray byte, a lead byte cut short, a lone continuation byte, "/" in two
  // overlong forms, a surrogate and a code point past U+10FFFF.
  const std::vector<Case> cases = {
      {"auth", ""},
      {"fix#H", ""},
      {"a$1", ""},
      {"cost$", ""},
      {"a$-b", ""},
      {"a;b|c*d?e[f]~!%@'\"`", ""},
      {"my feature.x:y", ""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", ""},
      {"a\\b", "a name cannot hold '\\'"},
      {"a$b", "a name cannot hold '$' before a letter, '_' or '{'"},
      {"a$_", "a name cannot hold '$' before a letter, '_' or '{'"},
      {"#(touch${IFS}/tmp/x)", "a name cannot hold '$' before a letter, '_' or '{'"},
      // The full stop becomes "_" in the session name.
      {"a$.b", "a name cannot hold '$' before a letter, '_' or '{'"},
      {"tab\there", "a name cannot hold control characters"},
      {"line\nbreak", "a name cannot hold control characters"},
      {"del\x7f", "a name cannot hold control characters"},
      {"bad\xff", "the name is not valid UTF-8"},
      {"cut\xc3", "the name is not valid UTF-8"},
      {"lone\x80", "the name is not valid UTF-8"},
      {"overlong\xc0\xaf", "the name is not valid UTF-8"},
      {"overlong\xe0\x80\xaf", "the name is not valid UTF-8"},
      {"surrogate\xed\xa0\x80", "the name is not valid UTF-8"},
      {"beyond\xf4\x90\x80\x80", "the name is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    auto checked = CheckName(c.Name);
    if (c.Reason.empty()) {
      // GoogleTest evaluates the streamed message only when the expectation fails, so error() is
      // not called on a result that holds a value.
      EXPECT_TRUE(checked.has_value()) << c.Name << ": " << checked.error().Message();
    } else {
      // ASSERT rather than EXPECT: the next line reads error(), which is there only when the check
      // failed.
      ASSERT_FALSE(checked.has_value()) << c.Name;
      EXPECT_EQ(checked.error().Message(), c.Reason) << c.Name;
    }
  }
}

TEST(LiteralTest, FormatsAndArguments) {
  struct Case {
    std::string In, Format, Argument;
  };
  // The two functions do separate jobs. LiteralFormat doubles every "#" and leaves ";" alone;
  // LiteralArgument escapes a ";" only as the last character, where tmux would take it for the end
  // of a command. "x#;" thus becomes "x##;" from one and "x#\;" from the other. A backslash
  // already before the final ";" does not count as an escape: "a\;" still gets one more.
  const std::vector<Case> cases = {
      {"plain", "plain", "plain"},
      {"fix#H", "fix##H", "fix#H"},
      {"#(touch${IFS}/tmp/x)", "##(touch${IFS}/tmp/x)", "#(touch${IFS}/tmp/x)"},
      {"##", "####", "##"},
      {"#{session_name}", "##{session_name}", "#{session_name}"},
      {"a;", "a;", "a\\;"},
      {";", ";", "\\;"},
      {"a\\;", "a\\;", "a\\\\;"},
      {"a;b", "a;b", "a;b"},
      {"x#;", "x##;", "x#\\;"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LiteralFormat(c.In), c.Format) << c.In;
    EXPECT_EQ(LiteralArgument(c.In), c.Argument) << c.In;
  }
}

// new-session as tmux answers it: the new ids and the session's name.
void AnswerIds(FakeExecutor& fake, const std::string& session, const std::string& ids = "$7 @9") {
  // The line has the shape of the -F format new-session is given: "$7 @9 qel_x". The name has to
  // be the one the Manager asked for, since CreateSession refuses a session that answers to
  // another.
  fake.Expect("tmux", {"new-session"}, Exit(0, "", ids + " " + session + "\n"));
}

// new-window -P as tmux answers it: the new window's id.
void AnswerWindow(FakeExecutor& fake, const std::string& window = "@10") {
  // The default id differs from the placeholder's "@9", so a test can tell which of the two
  // windows a later command went to.
  fake.Expect("tmux", {"new-window"}, Exit(0, "", window + "\n"));
}

// The lines after new-session and the two session options that start the
// agent's window `window` in `dir` (as tmux reads it) with `program` (as
// tmux reads it, "--" included), the placeholder window being `placeholder`.
Lines AgentWindowLines(const std::string& placeholder, const std::string& window,
                       const std::string& dir, const std::string& program) {
  // The order matters. The new window first runs cat, remain-on-exit is set while cat holds the
  // pane, and only then does respawn-pane start the program. A program that exits at once thus
  // still leaves its pane behind; started before the option was set, it could take the window with
  // it.
  return {"tmux new-window -k -P -F #{window_id} -t " + placeholder + " -c " + dir + " cat",
          "tmux set-option -w -t " + window + " remain-on-exit on",
          "tmux respawn-pane -k -t " + window + " -c " + dir + " " + program};
}

TEST_F(TmuxManagerTest, CreateSessionArguments) {
  AnswerIds(*fake_, "qel_my_feature");
  AnswerWindow(*fake_);
  auto id = mgr_->CreateSession(ctx_, "my feature", "/src/my repo-corvalith-my feature",
                                "claude --model x");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "$7");
  auto calls = fake_->Calls();
  // One new-session, two session options and three commands for the agent's window. The options
  // have no answer prepared here, yet the creation goes through.
  ASSERT_EQ(calls.size(), 6u);
  // Each argument is an element of its own, so the spaces in the directory need no quoting. The
  // program is missing on purpose: new-session runs only cat, as a placeholder.
  EXPECT_EQ(calls[0].Args,
            (Lines{"new-session", "-d", "-P", "-F", "#{session_id} #{window_id} #{session_name}",
                   "-s", "qel_my_feature", "-c", "/src/my repo-corvalith-my feature", "cat"}));
  // history-limit holds only for windows made after it is set. This is why the options come before
  // new-window, and why the agent does not simply run in the window new-session made.
  EXPECT_EQ(calls[1].Args, (Lines{"set-option", "-t", "$7:", "history-limit", "10000"}));
  EXPECT_EQ(calls[2].Args, (Lines{"set-option", "-t", "$7:", "mouse", "on"}));
  // "@9" is the placeholder window, and -k lets the new window take its place, so the session is
  // left with one window.
  EXPECT_EQ(calls[3].Args, (Lines{"new-window", "-k", "-P", "-F", "#{window_id}", "-t", "@9", "-c",
                                  "/src/my repo-corvalith-my feature", "cat"}));
  EXPECT_EQ(calls[4].Args, (Lines{"set-option", "-w", "-t", "@10", "remain-on-exit", "on"}));
  EXPECT_EQ(calls[5].Args, (Lines{"respawn-pane", "-k", "-t", "@10", "-c",
                                  "/src/my repo-corvalith-my feature", "claude --model x"}));
  ExpectAllViaRun();
}

// The agent's window takes the size asked for, through the session's
// default size; without one (or with half of one) tmux's own default
// stands.
TEST_F(TmuxManagerTest, CreateSessionSizesTheWindow) {
  struct Case {
    int Width, Height;
    Lines Size;
  };
  // The size is passed only when both numbers are above zero. 120x0 and -1x30 therefore give the
  // same arguments as 0x0, without -x or -y.
  for (const Case& c : {Case{120, 40, {"-x", "120", "-y", "40"}}, Case{0, 0, {}}, Case{120, 0, {}},
                        Case{-1, 30, {}}}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    AnswerIds(*fakeExec, "qel_x");
    ASSERT_TRUE(Manager(HostOf(fakeExec), Server{})
                    .CreateSession(ctx_, "x", "/w", "claude", c.Width, c.Height));
    // The size goes between the directory and the command, because tmux takes everything after its
    // options as the command to run.
    Lines want = {"new-session", "-d",    "-P", "-F", "#{session_id} #{window_id} #{session_name}",
                  "-s",          "qel_x", "-c", "/w"};
    want.insert(want.end(), c.Size.begin(), c.Size.end());
    want.push_back("cat");
    EXPECT_EQ(fakeExec->Calls().front().Args, want) << c.Width << "x" << c.Height;
  }
}

// Names, directories and programs reach tmux as they are: "#" doubled where
// tmux expands formats, a final ";" escaped everywhere, and "--" before a
// program that begins like a flag.
TEST_F(TmuxManagerTest, CreateSessionKeepsEveryArgumentLiteral) {
  struct Case {
    std::string Name, Dir, Program;
    std::string NewSession, TmuxDir, TmuxProgram;
  };
  // tmux expands the session name and the directory as formats, so "#" is doubled there;
  // undoubled, "#(touch x)" would be run as a shell command. The program is not expanded and keeps
  // "claude #H" as it is. "-R" would be read as a flag of respawn-pane without the "--" before it.
  const std::vector<Case> cases = {
      {"fix#H", "/w/#(touch x)", "claude #H",
       "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_fix##H -c "
       "/w/##(touch x) cat",
       "/w/##(touch x)", "claude #H"},
      {"semi;", "/w/d;", "run;",
       "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_semi\\; -c "
       "/w/d\\; cat",
       "/w/d\\;", "run\\;"},
      {"x", "/w", "-R",
       "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_x -c /w cat",
       "/w", "-- -R"},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    // tmux answers with the name after expansion, "qel_fix#H", not with the "qel_fix##H" it was
    // sent. CreateSession has to compare the answer with the plain form.
    AnswerIds(*fakeExec, SanitizeName(c.Name));
    AnswerWindow(*fakeExec);
    auto id = Manager(HostOf(fakeExec), Server{}).CreateSession(ctx_, c.Name, c.Dir, c.Program);
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    Lines want = {c.NewSession, "tmux set-option -t $7: history-limit 10000",
                  "tmux set-option -t $7: mouse on"};
    for (auto& line : AgentWindowLines("@9", "@10", c.TmuxDir, c.TmuxProgram)) want.push_back(line);
    EXPECT_EQ(fakeExec->Lines(), want) << c.Name;
  }
}

TEST_F(TmuxManagerTest, CreateSessionWithSanitizedName) {
  // Ids other than the helpers' defaults show that the targets are taken from tmux's answers. The
  // name already carries its prefix and must not get a second one.
  AnswerIds(*fake_, "qel_x", "$12 @30");
  AnswerWindow(*fake_, "@31");
  auto id = mgr_->CreateSession(ctx_, "qel_x", "/w", "claude");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "$12");
  Lines want = {
      "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_x -c /w cat",
      "tmux set-option -t $12: history-limit 10000",
      "tmux set-option -t $12: mouse on",
  };
  for (auto& line : AgentWindowLines("@30", "@31", "/w", "claude")) want.push_back(line);
  EXPECT_EQ(fake_->Lines(), want);
}

// Without ids in tmux's answers the session is still reached exactly, by
// its name (and its current window), and no id is handed out.
TEST_F(TmuxManagerTest, CreateSessionWithoutIdsUsesTheExactName) {
  // The answer counts only as a whole: "$7 @9" lacks the name, "$7 9 qel_x" has no window id, and
  // the last row has the two ids swapped. The same text answers new-window, where it is no window
  // id either.
  for (const std::string out :
       {"", "\n", "garbage", "$7", "$7 @9", "$x @9 qel_x", "$7 9 qel_x", "@9 $7 qel_x"}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"new-session"}, Exit(0, "", out));
    fakeExec->Expect("tmux", {"new-window"}, Exit(0, "", out));
    auto id = Manager(HostOf(fakeExec), Server{}).CreateSession(ctx_, "x", "/w", "claude");
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(*id, "") << "output \"" << out << "\"";
    auto lines = fakeExec->Lines();
    // The first line, new-session, is left out of this list and of the comparison below.
    Lines want = {"tmux set-option -t =qel_x: history-limit 10000",
                  "tmux set-option -t =qel_x: mouse on"};
    // "^" is the session's lowest-numbered window, which right after new-session is the
    // placeholder. new-window without -d makes the new window the current one, so the bare session
    // target reaches it afterwards.
    for (auto& line : AgentWindowLines("=qel_x:^", "=qel_x:", "/w", "claude")) {
      want.push_back(line);
    }
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()), want) << "output \"" << out << "\"";
  }
}

TEST_F(TmuxManagerTest, CreateSessionFailuresRunNothingMore) {
  Error cause("exec: \"tmux\": executable file not found in $PATH");
  // ExpectError stands for a tmux that could not be run at all. The message then has no exit code,
  // and the cause stays reachable through Is().
  fake_->ExpectError("tmux", {"new-session"}, cause);
  auto done = mgr_->CreateSession(ctx_, "x", "/w", "claude");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux new-session: exec: \"tmux\": executable file not found in $PATH");
  EXPECT_TRUE(done.error().Is(cause));
  EXPECT_EQ(fake_->Lines().size(), 1u);

  auto fake2 = std::make_shared<FakeExecutor>();
  // tmux ran and refused: the message carries the exit code and stderr, line feed included, but
  // not the "out" on stdout. No kill may follow, because the duplicate is a session that was there
  // before and may hold a running agent.
  fake2->Expect("tmux", {"new-session"}, Exit(1, "duplicate session: qel_x\n", "out"));
  done = Manager(HostOf(fake2), Server{}).CreateSession(ctx_, "x", "/w", "claude");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux new-session failed (exit 1): duplicate session: qel_x\n");
  EXPECT_EQ(fake2->Lines().size(), 1u);
}

// A session whose program cannot be started in its window, or whose window
// could not keep its pane, is killed again, by its id, and nothing more
// runs.
TEST_F(TmuxManagerTest, CreateSessionFailuresOfTheAgentsWindowKillTheSession) {
  Error cause("spawn failed");
  struct Case {
    Lines Failing;
    bool RunnerError;
    std::string Want;
    size_t Calls;  // before the kill
  };
  // Calls counts up to and including the one that fails: new-session and two options make 3,
  // new-window is the 4th, the window's option the 5th, respawn-pane the 6th. The pattern
  // "set-option -w" leaves the two session options alone, whose failures would be ignored.
  const std::vector<Case> cases = {
      {{"new-window"}, true, "tmux new-window: spawn failed", 4},
      {{"new-window"}, false, "tmux new-window failed (exit 1): it failed\n", 4},
      {{"set-option", "-w"}, true, "tmux set-option: spawn failed", 5},
      {{"set-option", "-w"}, false, "tmux set-option failed (exit 1): it failed\n", 5},
      {{"respawn-pane"}, true, "tmux respawn-pane: spawn failed", 6},
      {{"respawn-pane"}, false, "tmux respawn-pane failed (exit 1): it failed\n", 6},
  };
  for (const Case& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    AnswerIds(*fakeExec, "qel_x");
    if (c.RunnerError) {
      fakeExec->ExpectError("tmux", c.Failing, cause);
    } else {
      fakeExec->Expect("tmux", c.Failing, Exit(1, "it failed\n", "out"));
    }
    // Prepared after the row's failure, so that in the new-window rows the failure answers first.
    // The other rows need this id to get as far as their own failing command.
    AnswerWindow(*fakeExec);
    auto id = Manager(HostOf(fakeExec), Server{}).CreateSession(ctx_, "x", "/w", "claude");
    ASSERT_FALSE(id.has_value()) << c.Want;
    EXPECT_EQ(id.error().Message(), c.Want);
    if (c.RunnerError) {
      EXPECT_TRUE(id.error().Is(cause)) << c.Want;
    }
    auto lines = fakeExec->Lines();
    // The one call on top is the kill, and it must be the last: nothing may run against a session
    // that is gone.
    ASSERT_EQ(lines.size(), c.Calls + 1) << c.Want;
    EXPECT_EQ(lines.back(), "tmux kill-session -t $7:");
  }
}

// A name that tmux stored otherwise could not be found again: the session
// is killed and the creation fails with both names.
TEST_F(TmuxManagerTest, CreateSessionRefusesANameTmuxRewrote) {
  // CreateSession sends "a$b" to tmux, though CheckName refuses such a name. The mismatch shows in
  // the first answer, so the kill follows at once, with no option set and no window made.
  fake_->Expect("tmux", {"new-session"}, Exit(0, "", "$7 @9 qel_a\\$b\n"));
  auto id = mgr_->CreateSession(ctx_, "a$b", "/w", "claude");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Message(),
            "tmux new-session: tmux names the session qel_a\\$b, not qel_a$b");
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux new-session -d -P -F #{session_id} #{window_id} "
                                   "#{session_name} -s qel_a$b -c /w cat",
                                   "tmux kill-session -t $7:"}));
}

TEST_F(TmuxManagerTest, CreateSessionIgnoresOptionFailures) {
  AnswerIds(*fake_, "qel_x");
  // The history limit and the mouse are conveniences, so neither a command that could not run nor
  // one tmux refused ends the creation. All six commands still run.
  fake_->ExpectError("tmux", {"set-option", "-t", "$7:", "history-limit"}, Error("boom"));
  fake_->Expect("tmux", {"set-option", "-t", "$7:", "mouse"}, Exit(1, "invalid option\n"));
  EXPECT_TRUE(mgr_->CreateSession(ctx_, "x", "/w", "claude").has_value());
  EXPECT_EQ(fake_->Lines().size(), 6u);

  auto fake2 = std::make_shared<FakeExecutor>();
  AnswerIds(*fake2, "qel_x");
  AnswerWindow(*fake2);
  // Sticky, so it answers both session options. The window's option begins with "set-option -w"
  // and does not match; its failure would kill the session.
  fake2->Expect("tmux", {"set-option", "-t"}, Exit(1, "no such session\n"), /*sticky=*/true);
  EXPECT_TRUE(
      Manager(HostOf(fake2), Server{}).CreateSession(ctx_, "x", "/w", "claude").has_value());
  EXPECT_EQ(fake2->Lines().back(), "tmux respawn-pane -k -t @10 -c /w claude");
}

TEST_F(TmuxManagerTest, KillTargetsExactSession) {
  // Kill sanitizes what it is given, so the session's own name and the feature's name both reach
  // the right session.
  ASSERT_TRUE(mgr_->Kill(ctx_, "qel_x").has_value());
  ASSERT_TRUE(mgr_->Kill(ctx_, "my feature").has_value());
  EXPECT_EQ(fake_->Lines(),
            (Lines{"tmux kill-session -t =qel_x:", "tmux kill-session -t =qel_my_feature:"}));
  ExpectAllViaRun();
}

TEST_F(TmuxManagerTest, KillFailures) {
  Error cause("spawn failed");
  fake_->ExpectError("tmux", {"kill-session"}, cause);
  auto done = mgr_->Kill(ctx_, "x");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux kill-session: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));

  // The failure above was used up by the first call, so this one answers the second.
  fake_->Expect("tmux", {"kill-session"}, Exit(1, "can't find session: =qel_x:\n", "out"));
  done = mgr_->Kill(ctx_, "x");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux kill-session failed (exit 1): can't find session: =qel_x:\n");
}

TEST_F(TmuxManagerTest, ListSessionsKeepsPrefixedLinesInOrder) {
  struct Case {
    std::string Out;
    Lines Want;
  };
  // Names keep tmux's order, unsorted, and must begin with "qel_" exactly. Trimming the whole
  // output frees "qel_a" of its leading spaces, while " qel_b" keeps its own and is dropped, and
  // "qel_c " keeps its trailing one.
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
    fakeExec->Expect("tmux", {"list-sessions"}, Exit(0, "", c.Out));
    auto names = Manager(HostOf(fakeExec), Server{}).ListSessions(ctx_);
    ASSERT_TRUE(names.has_value()) << names.error().Message();
    EXPECT_EQ(*names, c.Want) << "output \"" << c.Out << "\"";
    EXPECT_EQ(fakeExec->Lines(), Lines{"tmux list-sessions -F #{session_name}"});
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    EXPECT_TRUE(fakeExec->Calls()[0].ViaRun);
  }
}

TEST_F(TmuxManagerTest, ListSessionsWithoutServerIsEmpty) {
  // The exit code decides before the output does: "qel_stale" on stdout must not be listed.
  fake_->Expect("tmux", {"list-sessions"},
                Exit(1, "no server running on /tmp/tmux-0/default\n", "qel_stale\n"));
  auto names = mgr_->ListSessions(ctx_);
  ASSERT_TRUE(names.has_value());
  EXPECT_TRUE(names->empty());
}

// Only a server that is not there means no sessions: a listing that failed
// otherwise is an error, so that nobody takes running agents for none.
TEST_F(TmuxManagerTest, ListSessionsTellsNoServerFromAFailure) {
  struct Case {
    std::string Stderr;
    bool NoSessions;
  };
  // With the exit code the same in every row, only stderr tells the cases apart. "Permission
  // denied" means that a socket exists and a server may well be running behind it, so it must not
  // pass for an empty list; nor may a failure that says nothing.
  const std::vector<Case> cases = {
      {"no server running on /tmp/tmux-0/default\n", true},
      {"error connecting to /tmp/tmux-0/work (No such file or directory)\n", true},
      {"error connecting to /tmp/tmux-0/stale (Connection refused)\n", true},
      {"server exited unexpectedly\n", true},
      {"error connecting to /tmp/tmux-0/default (Permission denied)\n", false},
      {"server version is too old for client\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"list-sessions"}, Exit(1, c.Stderr, ""));
    auto names = Manager(HostOf(fakeExec), Server{}).ListSessions(ctx_);
    if (c.NoSessions) {
      ASSERT_TRUE(names.has_value()) << c.Stderr << ": " << names.error().Message();
      EXPECT_TRUE(names->empty()) << c.Stderr;
    } else {
      ASSERT_FALSE(names.has_value()) << "taken for no server: \"" << c.Stderr << "\"";
      EXPECT_EQ(names.error().Message(), "tmux list-sessions failed (exit 1): " + c.Stderr);
    }
  }
}

TEST_F(TmuxManagerTest, ListSessionsRunnerError) {
  Error cause("spawn failed");
  fake_->ExpectError("tmux", {"list-sessions"}, cause);
  auto names = mgr_->ListSessions(ctx_);
  ASSERT_FALSE(names.has_value());
  EXPECT_EQ(names.error().Message(), "tmux list-sessions: spawn failed");
  EXPECT_TRUE(names.error().Is(cause));
}

TEST_F(TmuxManagerTest, ProgramSessionsAreTheAgentsAndTheShells) {
  // Both prefixes count, "qel_" and "qelterm_", each with its underscore, so "qelterm" and "qelx"
  // are left out. "qel_b_term" is in for its beginning; its ending plays no part.
  fake_->Expect("tmux", {"list-sessions"},
                Exit(0, "", "qel_a\nwork\nqelterm_a\nqelterm\nqel_b_term\nqelx\n"));
  auto names = mgr_->ListProgramSessions(ctx_);
  ASSERT_TRUE(names) << names.error().Message();
  EXPECT_EQ(*names, (Lines{"qel_a", "qelterm_a", "qel_b_term"}));
  EXPECT_EQ(fake_->Lines(), Lines{"tmux list-sessions -F #{session_name}"});
}

// A session whose agent exited keeps its pane (remain-on-exit) but is not
// live.
TEST_F(TmuxManagerTest, LiveSessionsLeaveDeadPanesOut) {
  struct Case {
    std::string Out;
    Lines Want;
  };
  // The flag is what follows the last space, so "qel_a b 0" is the live session "qel_a b".
  // "qelterm_a" is left out although its pane is alive, because only names with the agents' prefix
  // are listed here.
  const std::vector<Case> cases = {
      {"qel_a 0\nqel_b 1\nwork 0\nqelterm_a 0\n", {"qel_a"}},
      {"qel_a\nqel_b\n", {"qel_a", "qel_b"}},  // no flag: taken for live
      {"qel_a b 0\nqel_c d 1\n", {"qel_a b"}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"list-sessions"}, Exit(0, "", c.Out));
    auto names = Manager(HostOf(fakeExec), Server{}).ListLiveSessions(ctx_);
    ASSERT_TRUE(names) << names.error().Message();
    EXPECT_EQ(*names, c.Want) << c.Out;
    EXPECT_EQ(fakeExec->Lines(), Lines{"tmux list-sessions -F #{session_name} #{pane_dead}"});
  }
  fake_->Expect("tmux", {"list-sessions"}, Exit(1, "no server running\n"));
  auto none = mgr_->ListLiveSessions(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  fake_->ExpectError("tmux", {"list-sessions"}, Error("spawn failed"));
  auto unrun = mgr_->ListLiveSessions(ctx_);
  ASSERT_FALSE(unrun);
  EXPECT_EQ(unrun.error().Message(), "tmux list-sessions: spawn failed");
}

TEST_F(TmuxManagerTest, AgentPanesInOneQuery) {
  // Each line is activity, width, height, state and name, with the name last because it may hold
  // spaces. "work" and "qelterm_a" fail the prefix, "garbage" lacks the fields and "X" is no known
  // state, which leaves three panes. A height of "x" loses only the size, not the pane.
  fake_->Expect("tmux", {"list-panes"},
                Exit(0, "",
                     "1700000000 80 24 L qel_a\n"
                     "1700000005 120 40 D3 qel_b\n"
                     "1700000009 80 24 L work\n"
                     "1700000010 80 24 L qelterm_a\n"
                     "garbage\n"
                     "1700000012 80 24 X qel_unknown\n"
                     "1700000011 0 x D0 qel_with space\n"));
  auto panes = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(panes) << panes.error().Message();
  ASSERT_EQ(panes->size(), 3u);
  EXPECT_EQ((*panes)[0].Session, "qel_a");
  EXPECT_EQ((*panes)[0].WindowActivity, 1700000000);
  EXPECT_FALSE((*panes)[0].Dead);
  // -1 stands for no status: the pane is alive, or tmux did not tell. Dead has to be read along
  // with it.
  EXPECT_EQ((*panes)[0].DeadStatus, -1);
  EXPECT_EQ((*panes)[0].WindowWidth, 80);
  EXPECT_EQ((*panes)[0].WindowHeight, 24);
  EXPECT_EQ((*panes)[1].Session, "qel_b");
  EXPECT_TRUE((*panes)[1].Dead);
  EXPECT_EQ((*panes)[1].DeadStatus, 3);
  EXPECT_EQ((*panes)[1].WindowWidth, 120);
  EXPECT_EQ((*panes)[1].WindowHeight, 40);
  EXPECT_EQ((*panes)[2].Session, "qel_with space");
  EXPECT_TRUE((*panes)[2].Dead);
  EXPECT_EQ((*panes)[2].DeadStatus, 0);
  EXPECT_EQ((*panes)[2].WindowWidth, 0) << "a size tmux did not tell";
  EXPECT_EQ((*panes)[2].WindowHeight, 0);
  // The conditional folds two facts into one field: "L" for a live pane, "D3" for one that died
  // with status 3, and a bare "D" when tmux has no status.
  EXPECT_EQ(fake_->Lines(),
            Lines{"tmux list-panes -a -F #{window_activity} #{window_width} #{window_height} "
                  "#{?pane_dead,D#{pane_dead_status},L} #{session_name}"});

  fake_->Expect("tmux", {"list-panes"}, Exit(1, "no server running\n"));
  auto none = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  fake_->ExpectError("tmux", {"list-panes"}, Error("spawn failed"));
  auto unrun = mgr_->ListAgentPanes(ctx_);
  ASSERT_FALSE(unrun);
  EXPECT_EQ(unrun.error().Message(), "tmux list-panes: spawn failed");
}

// A dead pane whose status tmux missed: the server's pid is asked for, the
// server is reminded (the signal goes to that pid, here this test's own,
// which ignores it) and asked once more; a status still missing is told
// as -1.
TEST_F(TmuxManagerTest, AgentPanesAskAgainForAMissedStatus) {
  // A signal is really sent to the pid in the answer, so it has to be a process that outlives it.
  // A made-up number could hit a stranger.
  const std::string pid = std::to_string(::getpid());
  fake_->Expect("tmux", {"list-panes"}, Exit(0, "", "1700000005 80 24 D qel_b\n"));
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", pid + "\n"));
  fake_->Expect("tmux", {"list-panes"}, Exit(0, "", "1700000005 80 24 D3 qel_b\n"));
  auto panes = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(panes) << panes.error().Message();
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_EQ((*panes)[0].DeadStatus, 3);
  // List, ask for the pid, list again.
  ASSERT_EQ(fake_->Lines().size(), 3u);
  EXPECT_EQ(fake_->Lines()[1], "tmux display-message -p -t =qel_b: #{pid}");

  // The second listing again has a bare "D". Three more calls and no others show that the Manager
  // asks once more and then gives up rather than loop.
  fake_->Expect("tmux", {"list-panes"}, Exit(0, "", "1700000005 80 24 D qel_b\n"));
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", pid + "\n"));
  fake_->Expect("tmux", {"list-panes"}, Exit(0, "", "1700000005 80 24 D qel_b\n"));
  panes = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(panes) << panes.error().Message();
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_TRUE((*panes)[0].Dead);
  EXPECT_EQ((*panes)[0].DeadStatus, -1);
  EXPECT_EQ(fake_->Lines().size(), 6u);

  // No pid to remind: the first answer is all there is.
  fake_->Expect("tmux", {"list-panes"}, Exit(0, "", "1700000005 80 24 D qel_b\n"));
  fake_->Expect("tmux", {"display-message"}, Exit(1, "", "can't find session\n"));
  panes = mgr_->ListAgentPanes(ctx_);
  ASSERT_TRUE(panes) << panes.error().Message();
  ASSERT_EQ(panes->size(), 1u);
  EXPECT_EQ((*panes)[0].DeadStatus, -1);
  // Two calls this time: without a pid the listing is not repeated.
  EXPECT_EQ(fake_->Lines().size(), 8u);
}

TEST_F(TmuxManagerTest, DescribeSessionByNameAndById) {
  // The path has a line of its own, so both it and the name may hold spaces. The "1" is pane_dead:
  // a session whose agent exited is still described.
  fake_->Expect("tmux", {"display-message"}, Exit(0, "", "$4 1 qel_a\n/src/app-corvalith-a b\n"));
  auto info = mgr_->DescribeSession(ctx_, "a");
  ASSERT_TRUE(info) << info.error().Message();
  ASSERT_TRUE(info->has_value());
  EXPECT_EQ((*info)->Id, "$4");
  EXPECT_EQ((*info)->Name, "qel_a");
  EXPECT_EQ((*info)->Path, "/src/app-corvalith-a b");
  EXPECT_TRUE((*info)->Dead);

  fake_->Expect("tmux", {"display-message"}, Exit(1, "can't find session: $9\n"));
  auto gone = mgr_->DescribeSessionById(ctx_, "$9");
  // The result has two layers: the outer fails when tmux could not be asked, the inner is empty
  // when there is no such session. A session that is gone is thus an answer, not an error.
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
  EXPECT_EQ(fake_->Lines(), (Lines{"tmux display-message -p -t =qel_a: #{session_id} #{pane_dead} "
                                   "#{session_name}\n#{session_path}",
                                   "tmux display-message -p -t $9: #{session_id} #{pane_dead} "
                                   "#{session_name}\n#{session_path}"}));

  // Refused before tmux is run, which is why the count at the end is 3: two queries and the one
  // that could not run.
  auto notId = mgr_->DescribeSessionById(ctx_, "qel_a");
  ASSERT_FALSE(notId);
  EXPECT_EQ(notId.error().Message(), "tmux display-message: not a session id: qel_a");
  fake_->ExpectError("tmux", {"display-message"}, Error("spawn failed"));
  auto unrun = mgr_->DescribeSession(ctx_, "a");
  ASSERT_FALSE(unrun);
  EXPECT_EQ(unrun.error().Message(), "tmux display-message: spawn failed");
  EXPECT_EQ(fake_->Lines().size(), 3u);
}

// A line is typed as text, whatever words it holds, then Enter; both in one
// tmux command, to the session of that id only.
TEST_F(TmuxManagerTest, SendLineByIdTypesTextLiterally) {
  // "Enter" is also the name of a key, and -l makes tmux type it as five letters. "--" keeps "-R
  // fix;" from being read as a flag, and its final ";" is escaped because a bare ";" separates the
  // two send-keys commands.
  ASSERT_TRUE(mgr_->SendLineById(ctx_, "$3", "Enter"));
  ASSERT_TRUE(mgr_->SendLineById(ctx_, "$3", "-R fix;"));
  EXPECT_EQ(fake_->Lines(),
            (Lines{"tmux send-keys -t $3: -l -- Enter ; send-keys -t $3: Enter",
                   "tmux send-keys -t $3: -l -- -R fix\\; ; send-keys -t $3: Enter"}));
  auto notId = mgr_->SendLineById(ctx_, "qel_a", "x");
  ASSERT_FALSE(notId);
  EXPECT_EQ(notId.error().Message(), "tmux send-keys: not a session id: qel_a");
  fake_->Expect("tmux", {"send-keys"}, Exit(1, "can't find session: $3\n"));
  auto gone = mgr_->SendLineById(ctx_, "$3", "x");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "tmux send-keys failed (exit 1): can't find session: $3\n");
  // Two lines sent and one that failed; the call with a name in place of an id never reached tmux.
  EXPECT_EQ(fake_->Lines().size(), 3u);
}

}  // namespace
}  // namespace corvalith::tmux
