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

TEST(SessionIdTest, TargetsAndRecognition) {
  EXPECT_EQ(IdTarget("$3"), "$3:");
  EXPECT_EQ(IdTarget("$120"), "$120:");
  struct Case {
    std::string text;
    bool want;
  };
  const std::vector<Case> cases = {
      {"$0", true},  {"$3", true},     {"$120", true},  {"", false},    {"$", false},
      {"3", false},  {"$3:", false},   {"$-1", false},  {"$ 3", false}, {"@3", false},
      {"%3", false}, {"qel_x", false}, {"=$3:", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSessionId(c.text), c.want) << "\"" << c.text << "\"";
}

TEST(CheckNameTest, RefusesWhatTmuxWouldRewrite) {
  struct Case {
    std::string name, reason;  // reason "" when the name is fine
  };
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
    auto checked = CheckName(c.name);
    if (c.reason.empty()) {
      EXPECT_TRUE(checked.has_value()) << c.name << ": " << checked.error().Message();
    } else {
      ASSERT_FALSE(checked.has_value()) << c.name;
      EXPECT_EQ(checked.error().Message(), c.reason) << c.name;
    }
  }
}

TEST(LiteralTest, FormatsAndArguments) {
  struct Case {
    std::string in, format, argument;
  };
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
    EXPECT_EQ(LiteralFormat(c.in), c.format) << c.in;
    EXPECT_EQ(LiteralArgument(c.in), c.argument) << c.in;
  }
}

// new-session as tmux answers it: the new ids and the session's name.
void AnswerIds(FakeExecutor& fake, const std::string& session, const std::string& ids = "$7 @9") {
  fake.Expect("tmux", {"new-session"}, Exit(0, "", ids + " " + session + "\n"));
}

TEST_F(TmuxManagerTest, CreateSessionArguments) {
  AnswerIds(*fake, "qel_my_feature");
  auto id = mgr->CreateSession(ctx, "my feature", "/src/my repo-corvalith-my feature",
                               "claude --model x");
  ASSERT_TRUE(id.has_value()) << id.error().Message();
  EXPECT_EQ(*id, "$7");
  auto calls = fake->Calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].args,
            (Lines{"new-session", "-d", "-P", "-F", "#{session_id} #{window_id} #{session_name}",
                   "-s", "qel_my_feature", "-c", "/src/my repo-corvalith-my feature", "cat"}));
  EXPECT_EQ(calls[1].args, (Lines{"set-option", "-t", "$7:", "history-limit", "10000"}));
  EXPECT_EQ(calls[2].args, (Lines{"set-option", "-t", "$7:", "mouse", "on"}));
  EXPECT_EQ(calls[3].args, (Lines{"new-window", "-k", "-t", "@9", "-c",
                                  "/src/my repo-corvalith-my feature", "claude --model x"}));
  ExpectAllViaRun();
}

// Names, directories and programs reach tmux as they are: "#" doubled where
// tmux expands formats, a final ";" escaped everywhere, and "--" before a
// program that begins like a flag.
TEST_F(TmuxManagerTest, CreateSessionKeepsEveryArgumentLiteral) {
  struct Case {
    std::string name, dir, program;
    Lines want;
  };
  const std::vector<Case> cases = {
      {"fix#H",
       "/w/#(touch x)",
       "claude #H",
       {"tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_fix##H -c "
        "/w/##(touch x) cat",
        "tmux set-option -t $7: history-limit 10000", "tmux set-option -t $7: mouse on",
        "tmux new-window -k -t @9 -c /w/##(touch x) claude #H"}},
      {"semi;",
       "/w/d;",
       "run;",
       {"tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_semi\\; -c "
        "/w/d\\; cat",
        "tmux set-option -t $7: history-limit 10000", "tmux set-option -t $7: mouse on",
        "tmux new-window -k -t @9 -c /w/d\\; run\\;"}},
      {"x",
       "/w",
       "-R",
       {"tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_x -c /w cat",
        "tmux set-option -t $7: history-limit 10000", "tmux set-option -t $7: mouse on",
        "tmux new-window -k -t @9 -c /w -- -R"}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    AnswerIds(*fakeExec, SanitizeName(c.name));
    auto id = Manager(fakeExec).CreateSession(ctx, c.name, c.dir, c.program);
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(fakeExec->Lines(), c.want) << c.name;
  }
}

TEST_F(TmuxManagerTest, CreateSessionWithSanitizedName) {
  AnswerIds(*fake, "qel_x", "$12 @30");
  auto id = mgr->CreateSession(ctx, "qel_x", "/w", "claude");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "$12");
  EXPECT_EQ(fake->Lines(),
            (Lines{
                "tmux new-session -d -P -F #{session_id} #{window_id} #{session_name} -s qel_x "
                "-c /w cat",
                "tmux set-option -t $12: history-limit 10000",
                "tmux set-option -t $12: mouse on",
                "tmux new-window -k -t @30 -c /w claude",
            }));
}

// Without ids in tmux's answer the session is still reached exactly, by
// its name, and no id is handed out.
TEST_F(TmuxManagerTest, CreateSessionWithoutIdsUsesTheExactName) {
  for (const std::string out :
       {"", "\n", "garbage", "$7", "$7 @9", "$x @9 qel_x", "$7 9 qel_x", "@9 $7 qel_x"}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    fakeExec->Expect("tmux", {"new-session"}, Exit(0, "", out));
    auto id = Manager(fakeExec).CreateSession(ctx, "x", "/w", "claude");
    ASSERT_TRUE(id.has_value()) << id.error().Message();
    EXPECT_EQ(*id, "") << "output \"" << out << "\"";
    auto lines = fakeExec->Lines();
    EXPECT_EQ(Lines(lines.begin() + 1, lines.end()),
              (Lines{"tmux set-option -t =qel_x: history-limit 10000",
                     "tmux set-option -t =qel_x: mouse on",
                     "tmux new-window -k -t =qel_x:^ -c /w claude"}))
        << "output \"" << out << "\"";
  }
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

// A session whose program window cannot be made is killed again, by its id.
TEST_F(TmuxManagerTest, CreateSessionNewWindowFailuresKillTheSession) {
  Error cause("spawn failed");
  struct Case {
    bool runnerError;
    std::string want;
  };
  for (const Case& c : {Case{true, "tmux new-window: spawn failed"},
                        Case{false, "tmux new-window failed (exit 1): create window failed\n"}}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    AnswerIds(*fakeExec, "qel_x");
    if (c.runnerError) {
      fakeExec->ExpectError("tmux", {"new-window"}, cause);
    } else {
      fakeExec->Expect("tmux", {"new-window"}, Exit(1, "create window failed\n", "out"));
    }
    auto id = Manager(fakeExec).CreateSession(ctx, "x", "/w", "claude");
    ASSERT_FALSE(id.has_value());
    EXPECT_EQ(id.error().Message(), c.want);
    if (c.runnerError) {
      EXPECT_TRUE(id.error().Is(cause));
    }
    auto lines = fakeExec->Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "tmux kill-session -t $7:");
  }
}

// A name that tmux stored otherwise could not be found again: the session
// is killed and the creation fails with both names.
TEST_F(TmuxManagerTest, CreateSessionRefusesANameTmuxRewrote) {
  fake->Expect("tmux", {"new-session"}, Exit(0, "", "$7 @9 qel_a\\$b\n"));
  auto id = mgr->CreateSession(ctx, "a$b", "/w", "claude");
  ASSERT_FALSE(id.has_value());
  EXPECT_EQ(id.error().Message(),
            "tmux new-session: tmux names the session qel_a\\$b, not qel_a$b");
  EXPECT_EQ(fake->Lines(), (Lines{"tmux new-session -d -P -F #{session_id} #{window_id} "
                                  "#{session_name} -s qel_a$b -c /w cat",
                                  "tmux kill-session -t $7:"}));
}

TEST_F(TmuxManagerTest, CreateSessionIgnoresOptionFailures) {
  AnswerIds(*fake, "qel_x");
  fake->ExpectError("tmux", {"set-option", "-t", "$7:", "history-limit"}, Error("boom"));
  fake->Expect("tmux", {"set-option", "-t", "$7:", "mouse"}, Exit(1, "invalid option\n"));
  EXPECT_TRUE(mgr->CreateSession(ctx, "x", "/w", "claude").has_value());
  EXPECT_EQ(fake->Lines().size(), 4u);

  auto fake2 = std::make_shared<FakeExecutor>();
  AnswerIds(*fake2, "qel_x");
  fake2->Expect("tmux", {"set-option"}, Exit(1, "no such session\n"), /*sticky=*/true);
  EXPECT_TRUE(Manager(fake2).CreateSession(ctx, "x", "/w", "claude").has_value());
  EXPECT_EQ(fake2->Lines().back(), "tmux new-window -k -t @9 -c /w claude");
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
