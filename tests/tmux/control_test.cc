// The control-mode client behind ControlExecutor: the lines it writes, how
// it reads replies, which calls it carries and which it passes on, against a
// scripted stand-in for tmux where exact protocol events matter, and
// against real tmux on a private server for everything else.
#include "tmux/control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/executor.h"
#include "exec/process.h"
#include "exec/run.h"
#include "support/fake_executor.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;
using corvalith::testing::TmuxServer;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;
using Args = std::vector<std::string>;

exec::Result Out(std::string out) { return exec::Result{std::move(out), "", 0}; }
exec::Result Exit(std::int64_t code, std::string err = "") {
  return exec::Result{"", std::move(err), code};
}

// ---------------------------------------------------------------------------
// Lines and replies.

TEST(ControlCommandLineTest, QuotesEveryArgumentSoTmuxTakesItLiterally) {
  struct Case {
    std::string Arg;
    std::string Quoted;
  };
  const Case cases[] = {
      {"plain", "'plain'"},
      {"", "''"},
      {"two words", "'two words'"},
      {"it's", "'it'\\''s'"},
      {"''", "''\\'''\\'''"},
      {"$HOME ~ #{session_name} ; { } % \\", "'$HOME ~ #{session_name} ; { } % \\'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteControlArgument(c.Arg), c.Quoted) << c.Arg;
}

TEST(ControlCommandLineTest, WhichCallsAreCarried) {
  struct Case {
    Args Argv;
    std::optional<std::string> Line;  // nullopt: run as a process
  };
  const Case cases[] = {
      // The monitor's traffic.
      {{"capture-pane", "-p", "-e", "-t", "=qel_a:"}, "'capture-pane' '-p' '-e' '-t' '=qel_a:'"},
      {{"list-sessions", "-F", "#{session_name}"}, "'list-sessions' '-F' '#{session_name}'"},
      {{"has-session", "-t", "=x:"}, "'has-session' '-t' '=x:'"},
      {{"new-session", "-d", "-s", "qel_a", "-c", "/w d", "claude --x"},
       "'new-session' '-d' '-s' 'qel_a' '-c' '/w d' 'claude --x'"},
      {{"set-option", "-t", "=a:", "history-limit", "10000"},
       "'set-option' '-t' '=a:' 'history-limit' '10000'"},
      {{"send-keys", "-t", "=a:", "/cv:build --filter it's", "Enter"},
       "'send-keys' '-t' '=a:' '/cv:build --filter it'\\''s' 'Enter'"},
      {{"kill-session", "-t", "=a:"}, "'kill-session' '-t' '=a:'"},
      {{"resize-window", "-t", "=a:", "-x", "80", "-y", "24"},
       "'resize-window' '-t' '=a:' '-x' '80' '-y' '24'"},
      // Aliases, clustered letters and values in the same argument.
      {{"capturep", "-pet=a:"}, "'capturep' '-pet=a:'"},
      {{"new", "-dsname"}, "'new' '-dsname'"},
      {{"send", "-lt", "=a:", "text"}, "'send' '-lt' '=a:' 'text'"},
      {{"display-message", "-p", "-t", "=a:", "#{pane_id}"},
       "'display-message' '-p' '-t' '=a:' '#{pane_id}'"},
      {{"set-option", "-g", "@x", "1"}, "'set-option' '-g' '@x' '1'"},
      {{"show-options", "-s", "escape-time"}, "'show-options' '-s' 'escape-time'"},
      {{"list-windows", "-a"}, "'list-windows' '-a'"},
      // A "-t" after "--" or among the keys is no target.
      {{"send-keys", "--", "-t", "x"}, std::nullopt},
      {{"send-keys", "x", "-t", "y"}, std::nullopt},
      // No target: the control client's own session would be the one acted on.
      {{"capture-pane", "-p"}, std::nullopt},
      {{"send-keys", "ls", "Enter"}, std::nullopt},
      {{"kill-session", "-a"}, std::nullopt},
      {{"set-option", "mouse", "on"}, std::nullopt},
      {{"list-windows"}, std::nullopt},
      {{"display-message", "-t", "=a:", "hello"}, std::nullopt},  // no -p: a status message
      {{"display-message", "-p", "-t", "=a:", "-c", "/dev/tty", "x"}, std::nullopt},
      // new-session that would attach the control client.
      {{"new-session", "-s", "x"}, std::nullopt},
      {{"new-session", "-A", "-d", "-s", "x"}, std::nullopt},
      // Mouse events, unknown letters, values that are missing.
      {{"send-keys", "-M", "-t", "=a:"}, std::nullopt},
      {{"send-keys", "-K", "-t", "=a:", "x"}, std::nullopt},
      {{"capture-pane", "-p", "-t"}, std::nullopt},
      // Commands it never carries.
      {{"attach-session", "-t", "=a:"}, std::nullopt},
      {{"kill-server"}, std::nullopt},
      {{"wait-for", "chan"}, std::nullopt},
      {{"run-shell", "-t", "=a:", "true"}, std::nullopt},
      {{"list-clients"}, std::nullopt},
      {{"-V"}, std::nullopt},
      {{}, std::nullopt},
      // Arguments one line cannot hold as the program's command line gives them.
      {{"send-keys", "-t", "=a:", "two\nlines"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "tab\there"}, std::nullopt},
      {{"send-keys", "-t", "=a:", std::string("nul\0byte", 8)}, std::nullopt},
      {{"send-keys", "-t", "=a:", "del\x7f"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "ends;"}, std::nullopt},
      {{"send-keys", "-t", "=a:", ";"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "\xff"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "\xc3"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "\xc0\x80"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "\xed\xa0\x80"}, std::nullopt},
      {{"send-keys", "-t", "=a:", "a ; b"}, "'send-keys' '-t' '=a:' 'a ; b'"},
      {{"send-keys", "-t", "=a:", "h\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80"},
       "'send-keys' '-t' '=a:' 'h\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x98\x80'"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.Argv) shown += "[" + a + "]";
    EXPECT_EQ(ControlCommandLine(c.Argv), c.Line) << shown;
  }
}

// Feeds `lines` to a fresh reader; returns the replies it yields.
std::vector<ControlReply> Read(const std::vector<std::string>& lines) {
  ControlReplyReader reader;
  std::vector<ControlReply> replies;
  for (const auto& line : lines) {
    if (auto reply = reader.Take(line)) replies.push_back(std::move(*reply));
  }
  return replies;
}

TEST(ControlReplyReaderTest, RepliesAndWhatIsNotOne) {
  auto replies = Read({
      "%begin 1700000000 10 0",
      "%end 1700000000 10 0",
      "%session-changed $0 main",
      "%begin 1700000000 11 1",
      "first",
      "",
      "last",
      "%end 1700000000 11 1",
      "%sessions-changed",
      "%begin 1700000000 12 1",
      "%end 1700000000 12 1",
      "%begin 1700000000 13 1",
      "can't find session: x",
      "%error 1700000000 13 1",
      "stray text",
      "%exit",
  });
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_FALSE(replies[0].FromInput);
  EXPECT_EQ(replies[0].Text, "");
  EXPECT_TRUE(replies[1].FromInput);
  EXPECT_FALSE(replies[1].Failed);
  EXPECT_EQ(replies[1].Text, "first\n\nlast\n");
  EXPECT_EQ(replies[2].Text, "");
  EXPECT_TRUE(replies[3].Failed);
  EXPECT_EQ(replies[3].Text, "can't find session: x\n");
}

TEST(ControlReplyReaderTest, OnlyTheExactGuardClosesAReply) {
  const std::vector<std::string> lookAlikes = {
      "%end 1 2 1",  // another reply's guard
      "%error 3 4 1",
      "%end 1700000000 11 0",  // other flags
      "%end 1700000000 12 1",  // other number
      "%end 1700000001 11 1",  // other time
      "%error 1700000000 111 1",
      "%end 1700000000 11 1 ",  // trailing space
      " %end 1700000000 11 1",  // leading space
      "%end  1700000000 11 1",
      "%end 1700000000 11",
      "%begin 1700000000 11 1",  // a nested begin is text too
      "%exit",
      "%output %1 hello",
  };
  std::vector<std::string> lines = {"%begin 1700000000 11 1"};
  lines.insert(lines.end(), lookAlikes.begin(), lookAlikes.end());
  lines.push_back("%end 1700000000 11 1");
  auto replies = Read(lines);
  ASSERT_EQ(replies.size(), 1u);
  std::string want;
  for (const auto& l : lookAlikes) want += l + "\n";
  EXPECT_EQ(replies[0].Text, want);
}

TEST(ControlReplyReaderTest, MalformedBeginsOpenNoReply) {
  for (const std::string begin :
       {"%begin", "%begin ", "%begin 1 2", "%begin 1 2 3 4", "%begin a 2 1", "%begin 1  2 1",
        "%begin 1 2 1 ", "%beginx 1 2 1"}) {
    auto replies = Read({begin, "text", "%end 1 2 1", "%begin 5 6 1", "ok", "%end 5 6 1"});
    ASSERT_EQ(replies.size(), 1u) << begin;
    EXPECT_EQ(replies[0].Text, "ok\n") << begin;
  }
}

TEST(ControlReplyReaderTest, ResultsAreThoseOfTheProgram) {
  EXPECT_EQ(ControlResult(ControlReply{false, true, "a\nb\n"}), (exec::Result{"a\nb\n", "", 0}));
  EXPECT_EQ(ControlResult(ControlReply{false, true, ""}), (exec::Result{"", "", 0}));
  EXPECT_EQ(ControlResult(ControlReply{true, true, "no server\n"}),
            (exec::Result{"", "no server\n", 1}));
}

// ---------------------------------------------------------------------------
// Against a scripted stand-in for `tmux -C`, with a fake executor for the
// calls that run as processes.

// Sets one environment variable for a scope.
class ScopedVar {
 public:
  ScopedVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The stand-in answers the attach, then each line by its last argument:
// "die" ends it in the middle of the reply, "fail" fails, "forge" answers
// with lines shaped like guards, "hold" is answered only together with the
// next line, "notify" is preceded by notifications and a reply that is no
// call's; anything else is echoed back. It records its command line in
// "argv" and every line in "input"; an "attach-fails" file makes it fail the
// attach as tmux does for a missing session.
constexpr const char* kStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/argv"
if [ -f "$dir/attach-fails" ]; then
  echo '%begin 7 1 0'; echo "can't find session: \$9"; echo '%error 7 1 0'; echo '%exit'; exit 0
fi
echo '%begin 7 1 0'; echo '%end 7 1 0'; echo '%session-changed $0 s'
n=1
held=""
reply() { n=$((n+1)); echo "%begin 7 $n 1"; printf '%s\n' "$1"; echo "%end 7 $n 1"; }
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$dir/input"
  last=$(printf '%s\n' "$line" | sed "s/.* '\(.*\)'\$/\1/")
  case "$last" in
    die) n=$((n+1)); echo "%begin 7 $n 1"; echo partial; exit 0 ;;
    fail) n=$((n+1)); echo "%begin 7 $n 1"; echo boom; echo "%error 7 $n 1" ;;
    forge)
      n=$((n+1)); echo "%begin 7 $n 1"
      echo "%end 7 $n 0"; echo "%error 7 $((n+1)) 1"; echo "%end 8 $n 1"; echo "%end 7 $n 1 "
      echo "%begin 7 $((n+1)) 1"; echo "%exit"
      echo "%end 7 $n 1" ;;
    hold) held=1; : > "$dir/holding" ;;
    notify)
      echo '%sessions-changed'; echo '%begin 9 1 0'; echo 'hook output'; echo '%end 9 1 0'
      reply notified ;;
    *) if [ -n "$held" ]; then reply held; held=""; fi; reply "$last" ;;
  esac
done
)";

class StandInTest : public ::testing::Test {
 protected:
  StandInTest() : path_("PATH", dir_.Path() + ":" + OldPath()) {
    WriteFile(dir_ / "tmux", kStandIn);
    corvalith::testing::Sh(dir_.Path(), "chmod +x tmux");
    fake_->Expect("tmux", {"-V"}, Out("tmux 3.3a\n"), true);
    fake_->Expect("tmux", {"list-sessions", "-F"}, Out("0 $1 main\n"), true);
  }

  static std::string OldPath() {
    const char* path = std::getenv("PATH");
    return path != nullptr ? path : "/usr/bin:/bin";
  }

  // display-message -p -t =s: WORD, which the stand-in answers by WORD.
  Expected<exec::Result> Say(const std::string& word, const Context& c = Context::Background()) {
    return ex_->Run(c, "tmux", {"display-message", "-p", "-t", "=s:", word});
  }

  std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_ / file));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bool PathExistsIn(const std::string& file) { return corvalith::testing::PathExists(dir_ / file); }

  TempDir dir_;
  ScopedVar path_;
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  std::shared_ptr<ControlExecutor> ex_ = std::make_shared<ControlExecutor>(fake_);
};

TEST_F(StandInTest, RepliesBecomeResults) {
  auto said = Say("hello there");
  ASSERT_TRUE(said) << said.error().Message();
  EXPECT_EQ(*said, Out("hello there\n"));
  auto failed = Say("fail");
  ASSERT_TRUE(failed) << failed.error().Message();
  EXPECT_EQ(*failed, Exit(1, "boom\n"));
  auto notified = Say("notify");
  ASSERT_TRUE(notified) << notified.error().Message();
  EXPECT_EQ(*notified, Out("notified\n"));

  EXPECT_EQ(ex_->Stats().Carried, 3u);
  EXPECT_EQ(ex_->Stats().PassedOn, 0u);
  EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);
  // One client, attached without output or a say in sizes, to the session
  // that the listing offered; the version was asked once.
  EXPECT_EQ(Lines("argv"),
            (std::vector<std::string>{"-C attach-session -f no-output,ignore-size -t $1"}));
  EXPECT_EQ(
      fake_->Lines(),
      (std::vector<std::string>{
          "tmux -V", "tmux list-sessions -F #{session_attached} #{session_id} #{session_name}"}));
  EXPECT_EQ(Lines("input"),
            (std::vector<std::string>{"'display-message' '-p' '-t' '=s:' 'hello there'",
                                      "'display-message' '-p' '-t' '=s:' 'fail'",
                                      "'display-message' '-p' '-t' '=s:' 'notify'"}));
}

TEST_F(StandInTest, GuardShapedLinesInAReplyAreItsText) {
  auto forged = Say("forge");
  ASSERT_TRUE(forged) << forged.error().Message();
  EXPECT_EQ(forged->Stdout,
            "%end 7 2 0\n%error 7 3 1\n%end 8 2 1\n%end 7 2 1 \n%begin 7 3 1\n%exit\n");
  auto next = Say("next");  // the reply after it is still its own call's
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(next->Stdout, "next\n");
}

TEST_F(StandInTest, AReplyLostWithTheClientRunsAsAProcessAndTheClientStartsAgain) {
  fake_->Expect("tmux", {"display-message", "-p", "-t", "=s:", "die"}, Out("from a process\n"));
  auto died = Say("die");
  ASSERT_TRUE(died) << died.error().Message();
  EXPECT_EQ(*died, Out("from a process\n"));
  EXPECT_EQ(fake_->Lines().back(), "tmux display-message -p -t =s: die");

  auto again = Say("again");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, Out("again\n"));
  EXPECT_EQ(ex_->Stats().ClientsStarted, 2u);
  EXPECT_EQ(Lines("argv").size(), 2u);
}

TEST_F(StandInTest, ClientsThatEndBeforeAnsweringStopBeingStarted) {
  // Each new client dies on its first call: after three, calls run as
  // processes only.
  fake_->Expect("tmux", {"display-message"}, Out("process\n"), true);
  for (int i = 0; i < 6; ++i) {
    auto r = Say("die");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, Out("process\n"));
  }
  EXPECT_EQ(Lines("argv").size(), 3u);
  EXPECT_EQ(ex_->Stats().Carried, 0u);
}

TEST_F(StandInTest, CancelledCallReturnsAtOnceAndItsReplyIsDropped) {
  CancelSource source;
  Expected<exec::Result> held = exec::Result{};
  std::thread caller([&] { held = Say("hold", source.GetContext()); });
  ASSERT_TRUE(WaitFor([&] { return corvalith::testing::PathExists(dir_ / "holding"); }));
  source.Cancel();
  caller.join();  // returns although tmux has not answered
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_EQ(*held, exec::Result({"", "", -1}));

  // The stand-in now answers the held line, then this one: each reply goes
  // to its own call.
  auto after = Say("after");
  ASSERT_TRUE(after) << after.error().Message();
  EXPECT_EQ(*after, Out("after\n"));

  auto done = source.GetContext();
  auto refused = Say("never", done);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrCancelled()));
  EXPECT_EQ(Lines("input").back(), "'display-message' '-p' '-t' '=s:' 'after'");
}

TEST_F(StandInTest, ManyThreadsGetTheirOwnReplies) {
  ASSERT_EQ(Say("first")->Stdout, "first\n");  // the client runs from here on
  constexpr int kThreads = 8;
  constexpr int kCalls = 40;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string word = "t" + std::to_string(t) + "-" + std::to_string(i);
        auto r = Say(word);
        if (!r || r->Stdout != word + "\n") ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ex_->Stats().Carried, static_cast<std::uint64_t>(kThreads * kCalls + 1));
  EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);
}

TEST_F(StandInTest, WhatTheClientDoesNotCarryGoesToTheWrappedExecutorAsItCame) {
  fake_->Expect("git", {}, Out("git out\n"));
  auto git = ex_->RunDir(Context::Background(), "/repo", "git", {"status"});
  ASSERT_TRUE(git) << git.error().Message();
  EXPECT_EQ(*git, Out("git out\n"));
  ASSERT_TRUE(ex_->Run(Context::Background(), "tmux", {"send-keys", "-t", "=s:", "a\nb"}));
  ASSERT_TRUE(ex_->RunDir(Context::Background(), "/w", "tmux", {"list-sessions"}));
  ASSERT_TRUE(ex_->RunDirEnv(Context::Background(), "", "tmux", {"list-sessions"}, {{"A", "b"}}));
  ASSERT_TRUE(ex_->Run(Context::Background(), "/usr/bin/tmux", {"list-sessions"}));
  ASSERT_TRUE(ex_->Run(Context::Background(), "tmux", {"-f", "/dev/null", "list-sessions"}));

  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].Dir, "/repo");
  EXPECT_FALSE(calls[0].ViaRun);
  EXPECT_EQ(calls[1].Line(), "tmux send-keys -t =s: a\nb");
  EXPECT_TRUE(calls[1].ViaRun);
  EXPECT_EQ(calls[2].Dir, "/w");
  EXPECT_FALSE(calls[2].ViaRun);
  EXPECT_EQ(calls[3].Env, (exec::EnvOverrides{{"A", "b"}}));
  EXPECT_EQ(calls[4].Name, "/usr/bin/tmux");
  EXPECT_EQ(calls[5].Line(), "tmux -f /dev/null list-sessions");
  EXPECT_FALSE(PathExistsIn("argv"));  // nothing was for a client
}

TEST_F(StandInTest, TheCallersSocketOptionsPickTheServer) {
  fake_->Expect("tmux", {"-L", "other", "list-sessions"}, Out("0 $4 x\n"), true);
  fake_->Expect("tmux", {"-Sother.sock", "list-sessions"}, Out("0 $1 y\n"), true);
  auto r = ex_->Run(Context::Background(), "tmux",
                    {"-L", "other", "display-message", "-p", "-t", "=s:", "there"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "there\n");
  auto s = ex_->Run(Context::Background(), "tmux",
                    {"-Sother.sock", "display-message", "-p", "-t", "=s:", "here"});
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(Lines("argv"), (std::vector<std::string>{
                               "-L other -C attach-session -f no-output,ignore-size -t $4",
                               "-Sother.sock -C attach-session -f no-output,ignore-size -t $1"}));
}

TEST_F(StandInTest, TheSessionToAttachTo) {
  struct Case {
    std::string Listing;
    std::string Target;
  };
  const Case cases[] = {
      {"0 $1 main\n1 $2 work\n0 $3 qel_a\n", "$2"},   // one a client is attached to
      {"0 $1 main\n0 $3 qel_a\n0 $4 qel_b\n", "$3"},  // else one of ours
      {"0 $5 main\n0 $6 work\n", "$5"},               // else the first
      {"2 $7 with spaces in name\n", "$7"},
  };
  for (const auto& c : cases) {
    auto fake2 = std::make_shared<FakeExecutor>();
    fake2->Expect("tmux", {"-V"}, Out("tmux 3.4\n"));
    fake2->Expect("tmux", {"list-sessions"}, Out(c.Listing));
    ControlExecutor ex2(fake2);
    auto r = ex2.Run(Context::Background(), "tmux", {"display-message", "-p", "-t", "=s:", "x"});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Stdout, "x\n");
    EXPECT_EQ(Lines("argv").back(), "-C attach-session -f no-output,ignore-size -t " + c.Target)
        << c.Listing;
  }
}

TEST_F(StandInTest, NoSessionMeansProcessesUntilOneSucceeds) {
  auto quiet = std::make_shared<FakeExecutor>();
  quiet->Expect("tmux", {"-V"}, Out("tmux 3.3a\n"), true);
  quiet->Expect("tmux", {"list-sessions"}, Exit(1, "no server running on /tmp/x\n"));
  quiet->Expect("tmux", {"display-message"}, Exit(1, "no server running on /tmp/x\n"));
  quiet->Expect("tmux", {"display-message"}, Exit(1, "no server running on /tmp/x\n"));
  quiet->Expect("tmux", {"new-session"}, Out(""));
  quiet->Expect("tmux", {"list-sessions"}, Out("0 $0 qel_new\n"));
  ControlExecutor ex2(quiet);
  auto say = [&](const std::string& word) {
    return ex2.Run(Context::Background(), "tmux", {"display-message", "-p", "-t", "=s:", word});
  };
  EXPECT_EQ(*say("one"), Exit(1, "no server running on /tmp/x\n"));
  EXPECT_EQ(*say("two"), Exit(1, "no server running on /tmp/x\n"));  // not asked again
  EXPECT_EQ(*ex2.Run(Context::Background(), "tmux", {"new-session", "-d", "-s", "qel_new"}),
            Out(""));
  EXPECT_EQ(*say("three"), Out("three\n"));  // the server has a session now
  EXPECT_EQ(
      quiet->Lines(),
      (std::vector<std::string>{
          "tmux -V", "tmux list-sessions -F #{session_attached} #{session_id} #{session_name}",
          "tmux display-message -p -t =s: one", "tmux display-message -p -t =s: two",
          "tmux new-session -d -s qel_new",
          "tmux list-sessions -F #{session_attached} #{session_id} #{session_name}"}));
  EXPECT_EQ(Lines("argv"),
            (std::vector<std::string>{"-C attach-session -f no-output,ignore-size -t $0"}));
}

TEST_F(StandInTest, FailedAttachesStopBeingTried) {
  WriteFile(dir_ / "attach-fails", "");
  fake_->Expect("tmux", {"display-message"}, Out("process\n"), true);
  for (int i = 0; i < 6; ++i) {
    auto r = Say("x");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, Out("process\n"));  // each a success, so starts are tried again
  }
  EXPECT_EQ(Lines("argv").size(), 3u);
  EXPECT_EQ(ex_->Stats().ClientsStarted, 0u);
  EXPECT_EQ(ex_->Stats().PassedOn, 6u);
}

TEST_F(StandInTest, TooOldTmuxIsNeverAskedToStartAClient) {
  for (const std::string version : {"tmux 3.1c\n", "tmux 2.9a\n", "tmux 1.8\n"}) {
    auto old = std::make_shared<FakeExecutor>();
    old->Expect("tmux", {"-V"}, Out(version));
    ControlExecutor ex2(old);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(ex2.Run(Context::Background(), "tmux", {"has-session", "-t", "=s:"}));
    }
    EXPECT_EQ(old->Lines(),
              (std::vector<std::string>{"tmux -V", "tmux has-session -t =s:",
                                        "tmux has-session -t =s:", "tmux has-session -t =s:"}))
        << version;
  }
  EXPECT_FALSE(PathExistsIn("argv"));
}

// ---------------------------------------------------------------------------
// Against real tmux on a private server.

// Runs calls on a RealExecutor and records their argument lists.
class RecordingExecutor : public exec::Executor {
 public:
  Expected<exec::Result> Run(const Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) override {
    Record(name, args);
    return real_.Run(ctx, name, args);
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args) override {
    Record(name, args);
    return real_.RunDir(ctx, dir, name, args);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  void Record(const std::string& name, const std::vector<std::string>& args) {
    std::string line = name;
    for (const auto& a : args) line += " " + a;
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(line);
  }
  exec::RealExecutor real_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ControlServerTest : public ::testing::Test {
 protected:
  // Makes a session directly, not through the control client.
  void MakeSession(const std::string& name, const std::string& command = "sleep 300",
                   const std::string& size = "") {
    Args args = {"new-session", "-d", "-s", name, "-c", work_.Path()};
    if (!size.empty()) {
      auto x = size.find('x');
      args.insert(args.end(), {"-x", size.substr(0, x), "-y", size.substr(x + 1)});
    }
    args.push_back(command);
    bool ok = false;
    srv_.Tmux(args, &ok);
    ASSERT_TRUE(ok) << "could not make session " << name;
  }

  // What the tmux program gives for `args`.
  exec::Result Cli(const Args& args) {
    auto r = exec::RealExecutor().Run(ctx_, "tmux", args);
    EXPECT_TRUE(r) << r.error().Message();
    return r ? *r : exec::Result{};
  }

  // What the control executor gives, and that it was carried.
  exec::Result Carried(const Args& args) {
    auto before = ex_->Stats().Carried;
    auto r = ex_->Run(ctx_, "tmux", args);
    EXPECT_TRUE(r) << r.error().Message();
    EXPECT_EQ(ex_->Stats().Carried, before + 1) << "ran as a process: " << args[0];
    return r ? *r : exec::Result{};
  }

  // "SESSION FLAGS" of every control client of the server.
  std::vector<std::string> ControlClients() {
    std::vector<std::string> clients;
    std::istringstream in(srv_.Tmux({"list-clients", "-F", "#{client_session} #{client_flags}"}));
    for (std::string line; std::getline(in, line);) {
      if (line.find("control-mode") != std::string::npos) clients.push_back(line);
    }
    return clients;
  }

  TmuxServer srv_;
  TempDir work_;
  Context ctx_ = Context::Background();
  std::shared_ptr<RecordingExecutor> real_ = std::make_shared<RecordingExecutor>();
  std::shared_ptr<ControlExecutor> ex_ = std::make_shared<ControlExecutor>(real_);
};

TEST_F(ControlServerTest, AwkwardArgumentsReachTmuxLiterally) {
  MakeSession("main");
  std::string big(64 * 1024, 'x');
  const std::string values[] = {
      "plain",      "two  spaces",
      "it's",       "'",
      "''",         "\\'",
      "\"double\"", "a ; b",
      "$HOME",      "${HOME}",
      "~",          "~/x",
      "~root",      "#{session_name}",
      "#",          "a#b",
      "#[fg=red]",  "{",
      "}",          "{ a }",
      "%if",        "%3",
      "%%",         "%end 1 2 1",
      "-t",         "--",
      "a=b",        "back\\slash",
      "\\",         "",
      "x\\ny",      "h\xc3\xa9llo \xe2\x9c\x93 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
      "e\xcc\x81",  big,
  };
  for (size_t i = 0; i < std::size(values); ++i) {
    const std::string& v = values[i];
    std::string option = "@cv" + std::to_string(i);
    Carried({"set-option", "-g", option, v});
    EXPECT_EQ(Cli({"show-options", "-gv", option}).Stdout, v + "\n") << v.substr(0, 40);
  }
  // Read back through the client too: the same as the program prints.
  for (size_t i = 0; i < std::size(values); ++i) {
    Args show = {"show-options", "-gv", "@cv" + std::to_string(i)};
    EXPECT_EQ(Carried(show), Cli(show)) << values[i].substr(0, 40);
  }
}

TEST_F(ControlServerTest, CaptureOfAPaneThatPrintsGuardsIsTheProgramsCapture) {
  MakeSession("main");
  // The time and number that tmux gives a command now: the pane prints
  // guards of exactly that shape, time and flags, with the numbers just
  // below (every later command gets a higher one).
  std::string first;
  {
    // A control client of its own, whose input stays open until it answered.
    auto launch = exec::PrepareLaunch("", "tmux", {"-C", "list-sessions"}, {});
    ASSERT_TRUE(launch);
    auto probe = exec::Process::Start(*launch, exec::DefaultSpawnMethod(), exec::InputMode::Pipe);
    ASSERT_TRUE(probe);
    std::string err;
    while (first.find('\n') == std::string::npos) {
      auto more = (*probe)->ReadSome(first, err);
      ASSERT_TRUE(more && *more) << first << err;
    }
    (*probe)->CloseInput();
  }
  std::istringstream guard(first.substr(0, first.find('\n')));
  std::string begin;
  long long time = 0;
  long long number = 0;
  guard >> begin >> time >> number;
  ASSERT_EQ(begin, "%begin") << first;
  std::string script =
      "printf '\\033[31mred\\033[0m plain\\n'; "
      "printf '%%end 1 2 1\\n%%error 3 4 1\\n%%begin 5 6 1\\n%%exit\\n'; ";
  for (long long k = number - 3; k <= number; ++k) {
    std::string tail = std::to_string(time) + " " + std::to_string(k) + " 1\\n";
    script += "printf '%%end " + tail + "%%error " + tail + "'; ";
  }
  script +=
      "printf 'h\\303\\251llo \\342\\234\\223 trailing   \\n\\n\\nafter blanks\\n'; exec sleep 300";
  MakeSession("guards", script, "70x20");
  ASSERT_TRUE(
      WaitFor([&] { return srv_.Capture("=guards:").find("after blanks") != std::string::npos; }));

  for (const Args& capture : {Args{"capture-pane", "-p", "-e", "-t", "=guards:"},
                              Args{"capture-pane", "-p", "-t", "=guards:", "-S", "-", "-E", "-"}}) {
    exec::Result viaClient = Carried(capture);
    exec::Result viaProgram = Cli(capture);
    EXPECT_EQ(viaClient, viaProgram);
    EXPECT_NE(viaClient.Stdout.find("%end 1 2 1\n%error 3 4 1\n"), std::string::npos)
        << viaClient.Stdout;
    EXPECT_NE(viaClient.Stdout.find("after blanks\n"), std::string::npos) << viaClient.Stdout;
  }
  // And the next reply is still the next call's.
  EXPECT_EQ(Carried({"display-message", "-p", "-t", "=guards:", "#{session_name}"}).Stdout,
            "guards\n");
}

TEST_F(ControlServerTest, FailuresAreThoseOfTheProgram) {
  MakeSession("main");
  for (const Args& args :
       {Args{"has-session", "-t", "=missing:"}, Args{"capture-pane", "-p", "-t", "=missing:"},
        Args{"kill-session", "-t", "=missing:"}, Args{"send-keys", "-t", "=missing:", "x"},
        Args{"set-option", "-t", "=main:", "no-such-option", "1"},
        Args{"new-session", "-d", "-s", "main"}}) {
    exec::Result viaClient = Carried(args);
    EXPECT_EQ(viaClient.ExitCode, 1) << args[0];
    EXPECT_EQ(viaClient, Cli(args)) << args[0];
  }
  EXPECT_EQ(Carried({"has-session", "-t", "=main:"}), (exec::Result{"", "", 0}));
}

TEST_F(ControlServerTest, TheClientMakesNoSessionAndTakesNoOutputOrSize) {
  MakeSession("main", "sleep 300", "120x40");
  // A pane that never stops printing.
  MakeSession("noisy", "while :; do echo noise; done", "100x30");
  auto before = srv_.Sessions();
  Carried({"capture-pane", "-p", "-t", "=noisy:"});
  EXPECT_EQ(srv_.Sessions(), before);
  auto clients = ControlClients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_NE(clients[0].find("no-output"), std::string::npos) << clients[0];
  EXPECT_NE(clients[0].find("ignore-size"), std::string::npos) << clients[0];
  const char* size = "#{window_width}x#{window_height}";
  EXPECT_EQ(Cli({"display-message", "-p", "-t", "=main:", size}).Stdout, "120x40\n");
  EXPECT_EQ(Cli({"display-message", "-p", "-t", "=noisy:", size}).Stdout, "100x30\n");
  // A resize through the client is the window's size from then on.
  Carried({"resize-window", "-t", "=noisy:", "-x", "90", "-y", "25"});
  EXPECT_EQ(Cli({"display-message", "-p", "-t", "=noisy:", size}).Stdout, "90x25\n");

  // Once the executor is gone, so is its client.
  ex_.reset();
  EXPECT_TRUE(WaitFor([&] { return ControlClients().empty(); }));
}

TEST_F(ControlServerTest, AttachesWhereAClientIsAlready) {
  MakeSession("aaa");
  MakeSession("bbb");
  MakeSession("qel_x");
  // Another control client, attached to bbb.
  auto launch = exec::PrepareLaunch("", "tmux",
                                    {"-C", "attach-session", "-f", "no-output", "-t", "=bbb:"}, {});
  ASSERT_TRUE(launch);
  auto other = exec::Process::Start(*launch, exec::DefaultSpawnMethod(), exec::InputMode::Pipe);
  ASSERT_TRUE(other);
  ASSERT_TRUE(WaitFor([&] { return ControlClients().size() == 1; }));

  Carried({"has-session", "-t", "=aaa:"});
  auto clients = ControlClients();
  ASSERT_EQ(clients.size(), 2u);
  for (const auto& c : clients) EXPECT_EQ(c.substr(0, 4), "bbb ") << c;
  (*other)->CloseInput();
}

TEST_F(ControlServerTest, KillingTheClientsSessionOrTheClientLosesNoCall) {
  MakeSession("qel_first");
  MakeSession("second");
  Carried({"has-session", "-t", "=second:"});
  ASSERT_EQ(ControlClients().size(), 1u);
  EXPECT_EQ(ControlClients()[0].substr(0, 10), "qel_first ");
  // Its own session goes: the kill is answered, then the client ends, and
  // the next calls are answered by a process or by a client started anew.
  EXPECT_EQ(Carried({"kill-session", "-t", "=qel_first:"}), (exec::Result{"", "", 0}));
  EXPECT_TRUE(WaitFor([&] {
    auto before = ex_->Stats().Carried;
    auto r = ex_->Run(ctx_, "tmux", {"has-session", "-t", "=second:"});
    EXPECT_TRUE(r && *r == (exec::Result{"", "", 0}));
    return ex_->Stats().Carried > before;
  }));
  EXPECT_EQ(ex_->Stats().ClientsStarted, 2u);
  ASSERT_EQ(ControlClients().size(), 1u);
  EXPECT_EQ(ControlClients()[0].substr(0, 7), "second ");

  // The client process is killed from outside: calls keep their answers.
  std::string pids = srv_.Tmux({"list-clients", "-F", "#{client_pid}"});
  ASSERT_FALSE(pids.empty());
  ::kill(std::stoi(pids), SIGKILL);
  for (int i = 0; i < 3; ++i) {
    auto r = ex_->Run(ctx_, "tmux", {"display-message", "-p", "-t", "=second:", "#{session_name}"});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, (exec::Result{"second\n", "", 0}));
  }

  // The server goes: calls give what the program gives without a server.
  srv_.Tmux({"kill-server"});
  Args has = {"has-session", "-t", "=second:"};
  auto gone = ex_->Run(ctx_, "tmux", has);
  ASSERT_TRUE(gone) << gone.error().Message();
  EXPECT_EQ(*gone, Cli(has));
  EXPECT_EQ(gone->ExitCode, 1);
}

TEST_F(ControlServerTest, ManyThreadsAtOnce) {
  MakeSession("main");
  Carried({"has-session", "-t", "=main:"});  // the client runs from here on
  constexpr int kThreads = 8;
  constexpr int kCalls = 25;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string word = "t" + std::to_string(t) + " call " + std::to_string(i);
        auto r = ex_->Run(ctx_, "tmux", {"display-message", "-p", "-t", "=main:", word});
        if (!r || *r != exec::Result{word + "\n", "", 0}) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);
  EXPECT_EQ(ex_->Stats().Carried, static_cast<std::uint64_t>(kThreads * kCalls + 1));
}

TEST_F(ControlServerTest, EachServerHasItsOwnClient) {
  MakeSession("first");
  EXPECT_EQ(Carried({"list-sessions", "-F", "#{session_name}"}).Stdout, "first\n");
  {
    TmuxServer other;  // TMUX_TMPDIR points elsewhere while it lives
    bool ok = false;
    other.Tmux({"new-session", "-d", "-s", "second", "sleep 300"}, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(Carried({"list-sessions", "-F", "#{session_name}"}).Stdout, "second\n");
  }
  EXPECT_EQ(Carried({"list-sessions", "-F", "#{session_name}"}).Stdout, "first\n");
  EXPECT_EQ(ex_->Stats().ClientsStarted, 2u);
}

TEST_F(ControlServerTest, TheAdapterOverTheClientEndToEnd) {
  Manager mgr(ex_);
  // No server yet: the session is made by a process, which starts one.
  ASSERT_TRUE(mgr.CreateSession(ctx_, "feat one", work_.Path(), "cat").has_value());
  EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);  // its options went through the client
  EXPECT_EQ(srv_.Tmux({"show-options", "-v", "-t", "=qel_feat_one:", "history-limit"}), "10000\n");
  EXPECT_EQ(srv_.Tmux({"show-options", "-v", "-t", "=qel_feat_one:", "mouse"}), "on\n");

  ASSERT_TRUE(mgr.SendCommand(ctx_, "feat one", "echo it's $HOME ~ #{x} ok").has_value());
  std::string screen;
  ASSERT_TRUE(WaitFor([&] {
    auto got = mgr.CapturePane(ctx_, "feat one");
    screen = got ? *got : "";
    return screen.find("echo it's $HOME ~ #{x} ok\n") != std::string::npos;
  })) << screen;
  EXPECT_EQ(*mgr.HasSession(ctx_, "feat one"), true);
  EXPECT_EQ(*mgr.HasSession(ctx_, "feat"), false);
  EXPECT_EQ(*mgr.ListSessions(ctx_), (std::vector<std::string>{"qel_feat_one"}));

  auto dup = mgr.CreateSession(ctx_, "feat one", work_.Path(), "cat");
  ASSERT_FALSE(dup.has_value());
  EXPECT_EQ(dup.error().Message(),
            "tmux new-session failed (exit 1): duplicate session: qel_feat_one\n");

  ASSERT_TRUE(mgr.Kill(ctx_, "feat one").has_value());
  EXPECT_EQ(*mgr.HasSession(ctx_, "feat one"), false);
  EXPECT_EQ(*mgr.ListSessions(ctx_), (std::vector<std::string>{}));
  // Only the first creation, the version, the session listings before a
  // start, and the calls after the last session went ran as processes.
  for (const auto& line : real_->Lines()) {
    EXPECT_EQ(line.find("tmux capture-pane"), std::string::npos) << line;
    EXPECT_EQ(line.find("tmux send-keys"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace corvalith::tmux
