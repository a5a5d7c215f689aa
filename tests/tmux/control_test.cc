// The control-mode client behind ControlExecutor: the lines it writes, how
// it reads replies, which calls it carries and which it passes on, against a
// scripted stand-in for tmux where exact protocol events matter, and
// against real tmux on a private server for everything else.
#include "tmux/control.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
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
#include "exec/local_host.h"
#include "exec/process.h"
#include "exec/run.h"
#include "result_print.h"
#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::FakeHost;
using corvalith::testing::HostOf;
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
      // Control characters as octal escapes in double quotes.
      {"two\nlines", "'two'\"\\012\"'lines'"},
      {"\t", "''\"\\011\"''"},
      {"del\x7f\x1b[1m", "'del'\"\\177\"''\"\\033\"'[1m'"},
      {"it's\r", "'it'\\''s'\"\\015\"''"},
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
      {{"new-window", "-P", "-F", "#{window_id}", "-k", "-t", "@9", "-c", "/w", "cat"},
       "'new-window' '-P' '-F' '#{window_id}' '-k' '-t' '@9' '-c' '/w' 'cat'"},
      {{"respawn-pane", "-k", "-t", "@9", "-c", "/w d", "claude --x"},
       "'respawn-pane' '-k' '-t' '@9' '-c' '/w d' 'claude --x'"},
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
      {{"respawn-pane", "-k", "claude"}, std::nullopt},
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
      // Buffers: named ones only, pasted into a named pane; a client's
      // clipboard needs the program.
      {{"set-buffer", "-b", "buf", "--", "two\nlines"},
       "'set-buffer' '-b' 'buf' '--' 'two'\"\\012\"'lines'"},
      {{"set-buffer", "data"}, std::nullopt},
      {{"set-buffer", "-w", "-b", "buf", "data"}, std::nullopt},
      {{"paste-buffer", "-p", "-d", "-b", "buf", "-t", "=a:"},
       "'paste-buffer' '-p' '-d' '-b' 'buf' '-t' '=a:'"},
      {{"paste-buffer", "-b", "buf"}, std::nullopt},
      {{"list-clients", "-t", "%3", "-F", "#{client_termname}"},
       "'list-clients' '-t' '%3' '-F' '#{client_termname}'"},
      {{"-V"}, std::nullopt},
      {{}, std::nullopt},
      // Control characters, escaped.
      {{"send-keys", "-t", "=a:", "two\nlines"}, "'send-keys' '-t' '=a:' 'two'\"\\012\"'lines'"},
      {{"send-keys", "-t", "=a:", "tab\there"}, "'send-keys' '-t' '=a:' 'tab'\"\\011\"'here'"},
      {{"send-keys", "-t", "=a:", "del\x7f"}, "'send-keys' '-t' '=a:' 'del'\"\\177\"''"},
      // A final ";" ends the command, as on the program's command line,
      // unless a backslash comes before it.
      {{"send-keys", "-t", "=a:", "ends;"}, "'send-keys' '-t' '=a:' 'ends'"},
      {{"send-keys", "-t", "=a:", ";"}, "'send-keys' '-t' '=a:'"},
      {{"send-keys", "-t", "=a:", "ends\\;"}, "'send-keys' '-t' '=a:' 'ends;'"},
      {{"send-keys", "-t", "=a:", "\\;"}, "'send-keys' '-t' '=a:' ';'"},
      {{"send-keys", "-t", "=a:", "two\\\\;"}, "'send-keys' '-t' '=a:' 'two\\;'"},
      {{"send-keys", "-t", "=a:", "mid;dle", "a\\b"}, "'send-keys' '-t' '=a:' 'mid;dle' 'a\\b'"},
      // Several commands, each carried as the program runs it.
      {{"send-keys", "-t", "$1:", "-l", "--", "text", ";", "send-keys", "-t", "$1:", "Enter"},
       "'send-keys' '-t' '$1:' '-l' '--' 'text' ; 'send-keys' '-t' '$1:' 'Enter'"},
      {{"has-session", "-t", "=a:;", "kill-session", "-t", "=b:"},
       "'has-session' '-t' '=a:' ; 'kill-session' '-t' '=b:'"},
      {{";", "has-session", "-t", "=a:", ";", ";", "display", "-pt=a:", "x;"},
       "'has-session' '-t' '=a:' ; 'display' '-pt=a:' 'x'"},
      {{"has-session", "-t", "=a:", ";", "send-keys", "ls"}, std::nullopt},
      {{"has-session", "-t", "=a:", ";", "kill-server"}, std::nullopt},
      {{"kill-server", ";", "has-session", "-t", "=a:"}, std::nullopt},
      {{";"}, std::nullopt},
      {{";", ";"}, std::nullopt},
      // Arguments one line cannot hold as the program's command line gives them.
      {{"send-keys", "-t", "=a:", std::string("nul\0byte", 8)}, std::nullopt},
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

TEST(ControlCommandLineTest, OneLineACommand) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(ControlCommandLines({"has-session", "-t", "=a:"}), Lines{"'has-session' '-t' '=a:'"});
  EXPECT_EQ(ControlCommandLines(
                {"has-session", "-t", "=a:", ";", "display", "-p", "-t", "=a:", "x\ny", ";"}),
            (Lines{"'has-session' '-t' '=a:'", "'display' '-p' '-t' '=a:' 'x'\"\\012\"'y'"}));
  EXPECT_EQ(ControlCommandLines({"has-session", "-t", "=a:", ";", "attach-session"}), std::nullopt);
}

TEST(ControlCommandLineTest, ACallsInputMarksEachCommandButTheLast) {
  EXPECT_EQ(ControlCallInput("5eed", 7, {"'a'"}), "'a'\n'display-message' '-p' '5eed-7'\n");
  EXPECT_EQ(ControlCallInput("5eed", 12, {"'a' 'x'", "'b'", "'c'"}),
            "'a' 'x' ; 'display-message' '-p' '5eed-12.1' ; 'b' ; "
            "'display-message' '-p' '5eed-12.2' ; 'c'\n"
            "'display-message' '-p' '5eed-12'\n");
}

// The secret of the markers in the reader's tests, and the lines tmux gives
// for the marker of call `call` when the marker's command has number
// `number`.
constexpr const char* kKey = "5eed";
std::vector<std::string> MarkerBlock(int number, std::uint64_t call) {
  const std::string guard = "1700000000 " + std::to_string(number) + " 1";
  return {"%begin " + guard, std::string(kKey) + "-" + std::to_string(call), "%end " + guard};
}

// The lines tmux gives for the marker of place `place` of call `call`.
std::vector<std::string> PlaceBlock(int number, std::uint64_t call, std::uint64_t place) {
  const std::string guard = "1700000000 " + std::to_string(number) + " 1";
  return {"%begin " + guard,
          std::string(kKey) + "-" + std::to_string(call) + "." + std::to_string(place),
          "%end " + guard};
}

// `lines` with `more` after them.
std::vector<std::string> Then(std::vector<std::string> lines,
                              const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

// `lines` with the marker block of call `call` (command number `number`)
// after them.
std::vector<std::string> ThenMarker(std::vector<std::string> lines, int number,
                                    std::uint64_t call) {
  for (auto& line : MarkerBlock(number, call)) lines.push_back(std::move(line));
  return lines;
}

// Feeds `lines` to a fresh reader; returns the replies it yields, and
// whether it ended broken.
struct Read {
  std::vector<ControlReply> Replies;
  bool Broken = false;
};
Read ReadAll(const std::vector<std::string>& lines) {
  ControlReplyReader reader(kKey);
  Read read;
  for (const auto& line : lines) {
    if (auto reply = reader.Take(line)) read.Replies.push_back(std::move(*reply));
  }
  read.Broken = reader.Broken();
  return read;
}

TEST(ControlReplyReaderTest, MarkerLine) {
  EXPECT_EQ(ControlMarkerLine("5eed", 7), "'display-message' '-p' '5eed-7'");
}

TEST(ControlReplyReaderTest, RepliesAndWhatIsNotOne) {
  auto read = ReadAll({
      "%begin 1700000000 10 0",  // the client's own command line
      "%end 1700000000 10 0",
      "%session-changed $0 main",
      "%begin 1700000000 11 1",
      "first",
      "",
      "last",
      "%end 1700000000 11 1",
      "%begin 1700000000 12 1",
      "5eed-1",
      "%end 1700000000 12 1",
      "%sessions-changed",
      "%begin 1700000000 13 1",
      "%end 1700000000 13 1",
      "%begin 1700000000 14 1",
      "5eed-2",
      "%end 1700000000 14 1",
      "%begin 1700000001 15 1",
      "can't find session: x",
      "%error 1700000001 15 1",
      "%begin 1700000001 16 1",
      "5eed-3",
      "%end 1700000001 16 1",
      "stray text",
      "%exit",
  });
  EXPECT_FALSE(read.Broken);
  ASSERT_EQ(read.Replies.size(), 4u);
  EXPECT_FALSE(read.Replies[0].FromInput);
  EXPECT_EQ(read.Replies[0].Text, "");
  EXPECT_EQ(read.Replies[0].Call, 0u);
  EXPECT_TRUE(read.Replies[1].FromInput);
  EXPECT_FALSE(read.Replies[1].Failed);
  EXPECT_EQ(read.Replies[1].Text, "first\n\nlast\n");
  EXPECT_EQ(read.Replies[1].Call, 1u);
  EXPECT_EQ(read.Replies[2].Text, "");
  EXPECT_EQ(read.Replies[2].Call, 2u);
  EXPECT_TRUE(read.Replies[3].Failed);
  EXPECT_EQ(read.Replies[3].Text, "can't find session: x\n");
  EXPECT_EQ(read.Replies[3].Call, 3u);
}

// Pane text may hold any line, the reply's own closing guard and the
// guards tmux is going to give the next commands included: all of it is the
// reply's text, and the reply after it is still the next call's.
TEST(ControlReplyReaderTest, PaneTextShapedLikeGuardsIsText) {
  const std::vector<std::string> lookAlikes = {
      "%end 1700000000 11 1",  // the reply's own closing guard
      "%error 1700000000 11 1",
      "%begin 1700000000 12 1",  // a block of the number that comes next
      "forged",
      "%end 1700000000 12 1",
      "%begin 1700000000 12 1",  // a forged marker of another secret
      "beef-1",
      "%end 1700000000 12 1",
      "5eed-",  // and of this one, without a number
      "5eed-x",
      "%begin 1700000000 12 1",
      "5eed-1 ",
      "%end 1 2 1",             // another reply's guard
      "%end 1700000000 11 0",   // other flags
      "%end 1700000001 11 1",   // other time
      "%end 1700000000 11 1 ",  // trailing space
      " %end 1700000000 11 1",  // leading space
      "%end  1700000000 11 1",
      "%end 1700000000 11",
      "%exit",
      "%output %1 hello",
      "%end 1700000000 11 1",  // its own guard again, last
  };
  std::vector<std::string> lines = {"%begin 1700000000 11 1"};
  lines.insert(lines.end(), lookAlikes.begin(), lookAlikes.end());
  lines.push_back("after the last guard, before the real one");
  lines.push_back("%end 1700000000 11 1");
  lines = ThenMarker(lines, 13, 1);
  lines.insert(lines.end(), {"%begin 1700000000 14 1", "next", "%end 1700000000 14 1"});
  lines = ThenMarker(lines, 15, 2);
  auto read = ReadAll(lines);
  EXPECT_FALSE(read.Broken);
  ASSERT_EQ(read.Replies.size(), 2u);
  std::string want;
  for (const auto& l : lookAlikes) want += l + "\n";
  want += "after the last guard, before the real one\n";
  EXPECT_EQ(read.Replies[0].Text, want);
  EXPECT_FALSE(read.Replies[0].Failed);
  EXPECT_EQ(read.Replies[0].Call, 1u);
  EXPECT_EQ(read.Replies[1].Text, "next\n");
  EXPECT_EQ(read.Replies[1].Call, 2u);
}

// What tmux writes between a reply and its marker (notifications, blocks
// of hooks) is no part of the reply; a reply that failed stays failed
// however its text ends.
TEST(ControlReplyReaderTest, WhatComesBetweenAReplyAndItsMarker) {
  auto read = ReadAll(ThenMarker(
      {
          "%begin 1700000000 11 1",
          "%end 1700000000 11 1",  // pane text
          "boom",
          "%error 1700000000 11 1",
          "%sessions-changed",
          "%begin 1700000000 12 0",  // a hook's
          "hook output",
          "%end 1700000000 12 0",
          "%window-close @3",
      },
      13, 4));
  EXPECT_FALSE(read.Broken);
  ASSERT_EQ(read.Replies.size(), 1u);
  EXPECT_TRUE(read.Replies[0].Failed);
  EXPECT_EQ(read.Replies[0].Text, "%end 1700000000 11 1\nboom\n");
  EXPECT_EQ(read.Replies[0].Call, 4u);
}

// A call of several commands is one reply: the text of every command that
// ran, each up to its own closing guard, and the failure of the last one
// that ran. Pane text in an earlier command's reply is text, and what tmux
// writes between commands (notifications, hooks) is no part of the reply.
TEST(ControlReplyReaderTest, ACallOfSeveralCommandsIsOneReply) {
  struct Case {
    std::string What;
    std::vector<std::string> Lines;
    ControlReply Want;
  };
  const std::vector<Case> cases = {
      {"all three succeed",
       Then(Then(Then(Then({"%begin 1700000000 11 1", "a", "%end 1700000000 11 1"},
                           PlaceBlock(12, 3, 1)),
                      {"%begin 1700000000 13 1", "%end 1700000000 13 1"}),
                 PlaceBlock(14, 3, 2)),
            ThenMarker({"%begin 1700000000 15 1", "c", "%end 1700000000 15 1"}, 16, 3)),
       ControlReply{false, true, "c\n", 3, "a\n"}},
      {"the first fails: the others never ran",
       ThenMarker({"%begin 1700000000 11 1", "can't find session: x", "%error 1700000000 11 1"}, 12,
                  4),
       ControlReply{true, true, "can't find session: x\n", 4, ""}},
      {"the last fails",
       Then(Then({"%begin 1700000000 11 1", "a", "%end 1700000000 11 1"}, PlaceBlock(12, 5, 1)),
            ThenMarker({"%begin 1700000000 13 1", "boom", "%error 1700000000 13 1"}, 14, 5)),
       ControlReply{true, true, "boom\n", 5, "a\n"}},
      {"guards in the pane text of the first",
       Then(Then({"%begin 1700000000 11 1", "%end 1700000000 11 1", "%begin 1700000000 12 1",
                  "beef-6.1", "%end 1700000000 12 1", "%error 1700000000 11 1", "tail",
                  "%end 1700000000 11 1"},
                 PlaceBlock(12, 6, 1)),
            ThenMarker({"%begin 1700000000 13 1", "b", "%end 1700000000 13 1"}, 14, 6)),
       ControlReply{false, true, "b\n", 6,
                    "%end 1700000000 11 1\n%begin 1700000000 12 1\nbeef-6.1\n"
                    "%end 1700000000 12 1\n%error 1700000000 11 1\ntail\n"}},
      {"notifications and hooks between the commands",
       Then(Then({"%begin 1700000000 11 1", "a", "%end 1700000000 11 1", "%window-add @4"},
                 PlaceBlock(12, 7, 1)),
            ThenMarker(
                {"%sessions-changed", "%begin 1700000000 13 0", "hook", "%end 1700000000 13 0",
                 "%window-close @4", "%begin 1700000000 14 1", "b", "%end 1700000000 14 1"},
                15, 7)),
       ControlReply{false, true, "b\n", 7, "a\n"}},
  };
  for (const auto& c : cases) {
    auto read = ReadAll(c.Lines);
    EXPECT_FALSE(read.Broken) << c.What;
    // A hook's reply is its own, and no call's.
    std::vector<ControlReply> calls;
    for (auto& r : read.Replies) {
      if (r.FromInput) calls.push_back(r);
    }
    ASSERT_EQ(calls.size(), 1u) << c.What;
    EXPECT_EQ(calls[0].Failed, c.Want.Failed) << c.What;
    EXPECT_EQ(calls[0].Text, c.Want.Text) << c.What;
    EXPECT_EQ(calls[0].Earlier, c.Want.Earlier) << c.What;
    EXPECT_EQ(calls[0].Call, c.Want.Call) << c.What;
  }
  // The next call stands alone again.
  auto read = ReadAll(ThenMarker(
      Then(cases[0].Lines, {"%begin 1700000000 20 1", "d", "%end 1700000000 20 1"}), 21, 4));
  ASSERT_EQ(read.Replies.size(), 2u);
  EXPECT_EQ(read.Replies[1].Text, "d\n");
  EXPECT_EQ(read.Replies[1].Earlier, "");
  EXPECT_EQ(read.Replies[1].Call, 4u);
}

TEST(ControlReplyReaderTest, OutputThatNoClientGivesBreaksTheReader) {
  struct Case {
    std::string What;
    std::vector<std::string> Lines;
  };
  const std::vector<Case> cases = {
      {"a marker that no reply came before",
       {"%begin 1700000000 11 1", "5eed-1", "%end 1700000000 11 1"}},
      {"a marker after a reply that never closed",
       ThenMarker({"%begin 1700000000 11 1", "text"}, 12, 1)},
      {"a marker that no block holds",
       {"%begin 1700000000 11 1", "%end 1700000000 11 1", "5eed-1"}},
      {"a marker's block that goes on",
       {"%begin 1700000000 11 1", "%end 1700000000 11 1", "%begin 1700000000 12 1", "5eed-1",
        "more", "%end 1700000000 12 1"}},
      {"a marker's block that fails",
       {"%begin 1700000000 11 1", "%end 1700000000 11 1", "%begin 1700000000 12 1", "5eed-1",
        "%error 1700000000 12 1"}},
      {"a place after a command that failed",
       Then({"%begin 1700000000 11 1", "%error 1700000000 11 1"}, PlaceBlock(12, 1, 1))},
      {"a place out of turn",
       Then({"%begin 1700000000 11 1", "%end 1700000000 11 1"}, PlaceBlock(12, 1, 2))},
      {"a second place that comes again",
       Then(Then(Then({"%begin 1700000000 11 1", "%end 1700000000 11 1"}, PlaceBlock(12, 1, 1)),
                 {"%begin 1700000000 13 1", "%end 1700000000 13 1"}),
            PlaceBlock(14, 1, 1))},
      {"a place of another call",
       ThenMarker(
           Then(Then({"%begin 1700000000 11 1", "%end 1700000000 11 1"}, PlaceBlock(12, 1, 1)),
                {"%begin 1700000000 13 1", "%end 1700000000 13 1"}),
           14, 2)},
      {"a place's block that goes on",
       {"%begin 1700000000 11 1", "%end 1700000000 11 1", "%begin 1700000000 12 1", "5eed-1.1",
        "more"}},
      {"a place with no command after it",
       Then(Then({"%begin 1700000000 11 1", "%end 1700000000 11 1"}, PlaceBlock(12, 1, 1)),
            MarkerBlock(13, 1))},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = c.Lines;
    // Nothing is read any more, not even a reply that is whole.
    lines.insert(lines.end(), {"%begin 1700000000 20 1", "ok", "%end 1700000000 20 1"});
    lines = ThenMarker(lines, 21, 9);
    lines.insert(lines.end(), {"%begin 1700000000 22 0", "%end 1700000000 22 0"});
    auto read = ReadAll(lines);
    EXPECT_TRUE(read.Broken) << c.What;
    EXPECT_EQ(read.Replies.size(), 0u) << c.What;
  }
}

TEST(ControlReplyReaderTest, MalformedBeginsOpenNoReply) {
  for (const std::string begin :
       {"%begin", "%begin ", "%begin 1 2", "%begin 1 2 3 4", "%begin a 2 1", "%begin 1  2 1",
        "%begin 1 2 1 ", "%beginx 1 2 1"}) {
    auto read = ReadAll(
        ThenMarker({begin, "text", "%end 1 2 1", "%begin 5 6 1", "ok", "%end 5 6 1"}, 7, 1));
    EXPECT_FALSE(read.Broken) << begin;
    ASSERT_EQ(read.Replies.size(), 1u) << begin;
    EXPECT_EQ(read.Replies[0].Text, "ok\n") << begin;
  }
}

TEST(ControlReplyReaderTest, ResultsAreThoseOfTheProgram) {
  EXPECT_EQ(ControlResult(ControlReply{false, true, "a\nb\n", 1, ""}),
            (exec::Result{"a\nb\n", "", 0}));
  EXPECT_EQ(ControlResult(ControlReply{false, true, "", 2, ""}), (exec::Result{"", "", 0}));
  EXPECT_EQ(ControlResult(ControlReply{true, true, "no server\n", 3, ""}),
            (exec::Result{"", "no server\n", 1}));
  // Of several commands: what each printed, and the last one's failure.
  EXPECT_EQ(ControlResult(ControlReply{false, true, "c\n", 4, "a\n"}),
            (exec::Result{"a\nc\n", "", 0}));
  EXPECT_EQ(ControlResult(ControlReply{true, true, "boom\n", 5, "a\n"}),
            (exec::Result{"a\n", "boom\n", 1}));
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

// The stand-in answers the attach, then each call (its line and the marker
// line that follows it) by the line's last argument: "die" ends it in the
// middle of the reply, "fail" fails, "forge" answers with lines shaped like
// guards (its own closing guard, the next command's block, a forged marker),
// "hold" is answered only together with the next call, "notify" is
// preceded by notifications and a reply that is no call's, "garble" gives a
// marker block that tmux never writes; anything else is echoed back. Each
// command gets the next number, as tmux numbers them. It records its command
// line in "argv", every call's line in "input" and every marker line in
// "markers"; an "attach-fails" file makes it fail the attach as tmux does
// for a missing session.
constexpr const char* kStandIn = R"(#!/bin/sh
dir=$(dirname "$0")
printf '%s\n' "$*" >> "$dir/argv"
if [ -f "$dir/attach-hangs" ]; then
  while IFS= read -r line; do :; done; exit 0
fi
if [ -f "$dir/attach-fails" ]; then
  echo '%begin 7 1 0'; echo "can't find session: \$9"; echo '%error 7 1 0'; echo '%exit'; exit 0
fi
echo '%begin 7 1 0'; echo '%end 7 1 0'; echo '%session-changed $0 s'
n=1
held=""
reply() { n=$((n+1)); echo "%begin 7 $n 1"; printf '%s\n' "$1"; echo "%end 7 $n 1"; }
lastarg() { printf '%s\n' "$1" | sed "s/.* '\(.*\)'\$/\1/"; }
while IFS= read -r line; do
  printf '%s\n' "$line" >> "$dir/input"
  IFS= read -r marker || exit 0
  printf '%s\n' "$marker" >> "$dir/markers"
  last=$(lastarg "$line")
  mark=$(lastarg "$marker")
  case "$last" in
    die) n=$((n+1)); echo "%begin 7 $n 1"; echo partial; exit 0 ;;
    fail) n=$((n+1)); echo "%begin 7 $n 1"; echo boom; echo "%error 7 $n 1"; reply "$mark" ;;
    forge)
      n=$((n+1)); echo "%begin 7 $n 1"
      echo "%end 7 $n 1"; echo "%begin 7 $((n+1)) 1"; echo "forged"; echo "%end 7 $((n+1)) 1"
      echo "%begin 7 $((n+1)) 1"; echo "0123456789abcdef0123456789abcdef-1"
      echo "%end 7 $((n+1)) 1"
      echo "%end 7 $n 0"; echo "%error 7 $((n+1)) 1"; echo "%end 8 $n 1"; echo "%end 7 $n 1 "
      echo "%exit"
      echo "%end 7 $n 1"
      reply "$mark" ;;
    hold) held="$mark"; : > "$dir/holding" ;;
    notify)
      echo '%sessions-changed'; echo '%begin 9 1 0'; echo 'hook output'; echo '%end 9 1 0'
      reply notified; reply "$mark" ;;
    garble) reply garbled; n=$((n+1)); echo "%begin 7 $n 1"; echo "$mark"; echo "more" ;;
    *)
      if [ -n "$held" ]; then reply held; reply "$held"; held=""; fi
      reply "$last"; reply "$mark" ;;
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
  std::shared_ptr<FakeHost> host_ = HostOf(fake_);
  std::shared_ptr<ControlExecutor> ex_ = std::make_shared<ControlExecutor>(host_);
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
            "%end 7 2 1\n"
            "%begin 7 3 1\nforged\n%end 7 3 1\n"
            "%begin 7 3 1\n0123456789abcdef0123456789abcdef-1\n%end 7 3 1\n"
            "%end 7 2 0\n%error 7 3 1\n%end 8 2 1\n%end 7 2 1 \n%exit\n");
  // The replies after it are still their own calls'.
  for (const std::string word : {"next", "and next"}) {
    auto r = Say(word);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->Stdout, word + "\n");
  }
  EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);
}

TEST_F(StandInTest, EveryCallIsFollowedByAMarkerOnlyItsClientKnows) {
  for (const std::string word : {"one", "two", "three"}) ASSERT_TRUE(Say(word));
  ControlExecutor other(HostOf(fake_));
  ASSERT_TRUE(
      other.Run(Context::Background(), "tmux", {"display-message", "-p", "-t", "=s:", "x"}));
  const auto markers = Lines("markers");
  ASSERT_EQ(markers.size(), 4u);
  ASSERT_EQ(Lines("input").size(), 4u);
  // "'display-message' '-p' 'KEY-N'": 32 hex digits of secret, the call's
  // number.
  auto key = [](const std::string& line) {
    const std::string head = "'display-message' '-p' '";
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
    const size_t dash = line.rfind('-');
    std::string secret = line.substr(head.size(), dash - head.size());
    EXPECT_EQ(secret.size(), 32u) << line;
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << line;
    return std::make_pair(secret, line.substr(dash + 1));
  };
  const auto [first, one] = key(markers[0]);
  EXPECT_EQ(one, "1'");
  EXPECT_EQ(key(markers[1]), std::make_pair(first, std::string("2'")));
  EXPECT_EQ(key(markers[2]), std::make_pair(first, std::string("3'")));
  const auto [second, again] = key(markers[3]);
  EXPECT_NE(second, first);  // another client, another secret
  EXPECT_EQ(again, "1'");
}

TEST_F(StandInTest, AClientWhoseOutputCannotBeReadIsEnded) {
  fake_->Expect("tmux", {"display-message", "-p", "-t", "=s:", "garble"}, Out("from a process\n"));
  auto garbled = Say("garble");
  ASSERT_TRUE(garbled) << garbled.error().Message();
  EXPECT_EQ(*garbled, Out("from a process\n"));
  auto next = Say("next");
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(*next, Out("next\n"));
  EXPECT_EQ(ex_->Stats().ClientsStarted, 2u);
  EXPECT_EQ(Lines("argv").size(), 2u);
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
  ASSERT_TRUE(ex_->Run(Context::Background(), "tmux", {"send-keys", "-t", "=s:", "a\xff"}));
  ASSERT_TRUE(ex_->RunDir(Context::Background(), "/w", "tmux", {"list-sessions"}));
  ASSERT_TRUE(ex_->RunDirEnv(Context::Background(), "", "tmux", {"list-sessions"}, {{"A", "b"}}));
  ASSERT_TRUE(ex_->Run(Context::Background(), "/usr/bin/tmux", {"list-sessions"}));
  ASSERT_TRUE(ex_->Run(Context::Background(), "tmux", {"-f", "/dev/null", "list-sessions"}));

  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].Dir, "/repo");
  EXPECT_FALSE(calls[0].ViaRun);
  EXPECT_EQ(calls[1].Line(), "tmux send-keys -t =s: a\xff");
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
    ControlExecutor ex2(HostOf(fake2));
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
  ControlExecutor ex2(HostOf(quiet));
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

// A server that never answers the attach: the start gives up once its
// time has passed on the host's clock, and the call runs as a process.
TEST_F(StandInTest, AnAttachNeverAnsweredIsGivenUpOnTheHostsClock) {
  WriteFile(dir_ / "attach-hangs", "");
  fake_->Expect("tmux", {"display-message"}, Out("process\n"), true);
  Expected<exec::Result> said;
  std::thread caller([&] { said = Say("x"); });
  ASSERT_TRUE(host_->FakeTime().AwaitWaiters(1));
  host_->FakeTime().Advance(std::chrono::seconds(9));
  EXPECT_EQ(host_->FakeTime().Waiters(), 1u) << "still waiting for the attach";
  host_->FakeTime().Advance(std::chrono::seconds(1));
  caller.join();
  ASSERT_TRUE(said) << said.error().Message();
  EXPECT_EQ(*said, Out("process\n"));
  EXPECT_EQ(ex_->Stats().ClientsStarted, 0u);
  EXPECT_EQ(ex_->Stats().PassedOn, 1u);
}

TEST_F(StandInTest, TooOldTmuxIsNeverAskedToStartAClient) {
  for (const std::string version : {"tmux 3.1c\n", "tmux 2.9a\n", "tmux 1.8\n"}) {
    auto old = std::make_shared<FakeExecutor>();
    old->Expect("tmux", {"-V"}, Out(version));
    ControlExecutor ex2(HostOf(old));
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

  // The time and the number that tmux gives the next command of any
  // client, from the guard of a command run by a control client of its own;
  // nullopt when none could be run.
  struct Numbering {
    long long Time = 0;
    long long Number = 0;
  };
  std::optional<Numbering> Numbers() {
    auto launch = exec::PrepareLaunch("", "tmux", {"-C", "list-sessions"}, {});
    if (!launch) return std::nullopt;
    auto probe = exec::Process::Start(*launch, exec::DefaultSpawnMethod(), exec::InputMode::Pipe);
    if (!probe) return std::nullopt;
    // Its input stays open until it answered.
    std::string out;
    std::string err;
    while (out.find('\n') == std::string::npos) {
      auto more = (*probe)->ReadSome(out, err);
      if (!more || !*more) return std::nullopt;
    }
    (*probe)->CloseInput();
    std::istringstream guard(out.substr(0, out.find('\n')));
    std::string begin;
    Numbering now;
    guard >> begin >> now.Time >> now.Number;
    if (begin != "%begin") return std::nullopt;
    return now;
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
  std::shared_ptr<ControlExecutor> ex_ =
      std::make_shared<ControlExecutor>(std::make_shared<exec::LocalHost>(real_));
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
      "two\nlines", "tab\there",
      "\x01\x7f",   "\r\n",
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

// Where two texts first differ, in words; empty when they are equal.
std::string Difference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const size_t line = static_cast<size_t>(std::count(
                          want.begin(), want.begin() + static_cast<std::ptrdiff_t>(at), '\n')) +
                      1;
  return "line " + std::to_string(line) + " (byte " + std::to_string(at) + " of " +
         std::to_string(got.size()) + ", want " + std::to_string(want.size()) + "): got " +
         ::testing::PrintToString(got.substr(at, 60)) + ", want " +
         ::testing::PrintToString(want.substr(at, 60));
}

// The pane prints, for every time and number that tmux may give the
// capture of it, the capture's own closing guard followed by a forged block
// of the next number, as the next call's reply would look, while other
// threads' calls wait for their replies: the capture is still whole, and
// every call gets its own reply.
TEST_F(ControlServerTest, APaneThatPrintsTheCapturesOwnGuardsMovesNoReply) {
  MakeSession("main");
  srv_.Tmux({"set-option", "-g", "history-limit", "20000"});
  Carried({"has-session", "-t", "=main:"});  // the client runs from here on
  // The seconds and the numbers from the first probe on that the pane
  // prints guards for.
  constexpr long long kTimes = 5;
  constexpr long long kNumbers = 400;
  constexpr int kThreads = 4;
  constexpr int kCalls = 15;  // at most, each; two commands a call
  // The capture must fall inside what the pane printed: its guard lies
  // between the two probes. A machine slow enough to let the time run past
  // the window makes another attempt.
  for (int attempt = 0;; ++attempt) {
    ASSERT_LT(attempt, 20) << "no capture ever fell inside the guards the pane printed";
    auto before = Numbers();
    ASSERT_TRUE(before);
    const std::string name = "guards" + std::to_string(attempt);
    const std::string done = work_ / (name + ".done");
    std::string script = "t=" + std::to_string(before->Time) + "; while [ $t -lt " +
                         std::to_string(before->Time + kTimes) +
                         " ]; do k=" + std::to_string(before->Number) + "; while [ $k -lt " +
                         std::to_string(before->Number + kNumbers) +
                         " ]; do n=$((k+1)); "
                         "printf '%%end %s %s 1\\n%%error %s %s 1\\n"
                         "%%begin %s %s 1\\nforged %s\\n%%end %s %s 1\\n' "
                         "$t $k $t $k $t $n $n $t $n; "
                         "k=$n; done; t=$((t+1)); done; echo after guards; "
                         ": > '" +
                         done + "'; exec sleep 300";
    MakeSession(name, script, "70x20");
    // The shell has written everything, and then tmux has read it all.
    ASSERT_TRUE(WaitFor([&] { return corvalith::testing::PathExists(done); }));
    ASSERT_TRUE(WaitFor([&] {
      return srv_.Capture("=" + name + ":").find("after guards") != std::string::npos;
    })) << srv_.Capture("=" + name + ":");

    const Args capture = {"capture-pane", "-p", "-t", "=" + name + ":", "-S", "-", "-E", "-"};
    const auto carriedBefore = ex_->Stats().Carried;
    std::atomic<bool> captured{false};
    std::atomic<int> calls{0};
    std::mutex mu;
    std::vector<std::string> wrong;
    std::vector<std::thread> others;
    for (int t = 0; t < kThreads; ++t) {
      others.emplace_back([&, t] {
        for (int i = 0; i < kCalls && !captured; ++i) {
          const std::string word = "t" + std::to_string(t) + " call " + std::to_string(i);
          auto r = ex_->Run(ctx_, "tmux", {"display-message", "-p", "-t", "=main:", word});
          ++calls;
          if (!r || *r != exec::Result{word + "\n", "", 0}) {
            std::lock_guard<std::mutex> lock(mu);
            wrong.push_back(word + " got " +
                            (r ? ::testing::PrintToString(*r) : r.error().Message()));
          }
        }
      });
    }
    auto viaClient = ex_->Run(ctx_, "tmux", capture);
    captured = true;
    for (auto& th : others) th.join();
    ASSERT_TRUE(viaClient) << viaClient.error().Message();
    auto after = Numbers();
    ASSERT_TRUE(after);
    const bool covered =
        after->Time < before->Time + kTimes && after->Number <= before->Number + kNumbers;
    if (!covered) continue;

    EXPECT_EQ(wrong, std::vector<std::string>{});
    EXPECT_EQ(ex_->Stats().Carried, carriedBefore + 1 + static_cast<std::uint64_t>(calls.load()));
    const exec::Result viaProgram = Cli(capture);
    EXPECT_EQ(viaClient->ExitCode, 0);
    EXPECT_EQ(Difference(viaClient->Stdout, viaProgram.Stdout), "");
    EXPECT_EQ(viaClient->Stderr, "");
    EXPECT_NE(viaClient->Stdout.find("after guards\n"), std::string::npos);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(Carried({"display-message", "-p", "-t", "=" + name + ":", "#{session_name}"}),
                (exec::Result{name + "\n", "", 0}));
      EXPECT_EQ(Carried({"has-session", "-t", "=" + name + ":"}), (exec::Result{"", "", 0}));
    }
    EXPECT_EQ(ex_->Stats().ClientsStarted, 1u);
    break;
  }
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

// Commands joined by ";" run on one line as the program runs them: each in
// turn, what each printed in order, and nothing after the first that fails.
TEST_F(ControlServerTest, SeveralCommandsAreThoseOfThePrograms) {
  MakeSession("main");
  const Args cases[] = {
      {"display-message", "-p", "-t", "=main:", "a", ";", "display-message", "-p", "-t",
       "=main:", "b"},
      {"has-session", "-t", "=main:", ";", "display-message", "-p", "-t", "=main:", "x;"},
      {"display-message", "-p", "-t", "=main:", "a", ";", "has-session", "-t", "=missing:", ";",
       "display-message", "-p", "-t", "=main:", "never"},
      {"has-session", "-t", "=missing:", ";", "display-message", "-p", "-t", "=main:", "never"},
      {"display-message", "-p", "-t", "=main:", "ends\\;", ";", "display-message", "-p", "-t",
       "=main:", "two\nlines"},
      {"set-option", "-t", "=main:", "@joined", "1", ";", "show-options", "-v", "-t",
       "=main:", "@joined"},
  };
  for (const Args& args : cases) {
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    EXPECT_EQ(Carried(args), Cli(args)) << shown;
  }
  // The session is checked and then typed into, in one call.
  MakeSession("typed", "cat");
  const std::string id = srv_.Tmux({"display-message", "-p", "-t", "=typed:", "#{session_id}"});
  ASSERT_FALSE(id.empty());
  const std::string target = id.substr(0, id.size() - 1) + ":";
  EXPECT_EQ(Carried({"send-keys", "-t", target, "-l", "--", "it's ; done\\;", ";", "send-keys",
                     "-t", target, "Enter"}),
            (exec::Result{"", "", 0}));
  EXPECT_TRUE(WaitFor([&] {
    return srv_.Capture("=typed:").find("it's ; done;\nit's ; done;\n") != std::string::npos;
  })) << srv_.Capture("=typed:");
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
  // Its own session goes: the kill is answered, then the client ends. Until
  // it has ended it may still answer a call or two; every call is answered,
  // by it, by a process or by the client started anew once it has ended.
  EXPECT_EQ(Carried({"kill-session", "-t", "=qel_first:"}), (exec::Result{"", "", 0}));
  EXPECT_TRUE(WaitFor([&] {
    auto r = ex_->Run(ctx_, "tmux", {"has-session", "-t", "=second:"});
    EXPECT_TRUE(r && *r == (exec::Result{"", "", 0}))
        << (r ? ::testing::PrintToString(*r) : r.error().Message());
    return ex_->Stats().ClientsStarted == 2;
  }));
  Carried({"has-session", "-t", "=second:"});
  EXPECT_EQ(ex_->Stats().ClientsStarted, 2u);
  // The server forgets the old client once it has seen it go.
  EXPECT_TRUE(WaitFor([&] { return ControlClients().size() == 1; }));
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
  // (While the server is still on its way out, the program connects and
  // is dropped: "server exited unexpectedly".)
  srv_.Tmux({"kill-server"});
  Args has = {"has-session", "-t", "=second:"};
  EXPECT_TRUE(WaitFor([&] { return Cli(has).Stderr.starts_with("no server running on "); }))
      << Cli(has).Stderr;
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
  Manager mgr(std::make_shared<exec::LocalHost>(ex_));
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
