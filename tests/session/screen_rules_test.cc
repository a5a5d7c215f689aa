/*
 * Runs captured terminal text down the path that ends in a verdict: TailOf cuts it into tidied
 * lines plus a cursor index, a ScreenReader compiled from a RuleSet reads that tail, and the
 * ScreenVerdict gives the state, the kind of question, the line and the index of the rule that
 * matched. Rule order matters throughout, because the lower index is the one reported when several
 * rules fit the screen. RuleBook sits on top and picks a reader from a program's command line,
 * while With derives a changed book. Compile's refusals, long lines and sharing one reader between
 * threads are covered as well.
 */
#include "session/screen_rules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvalith::session {
namespace {

ScreenReader MustCompile(const RuleSet& set) {
  auto reader = ScreenReader::Compile(set);
  if (!reader) ADD_FAILURE() << reader.error().Message();
  return std::move(*reader);
}

// The default agent's idle input box, as it draws it at the bottom of its
// pane, and the same box in its later style, without sides.
const char kClaudeBox[] =
    "╭──────────────────────────────────────────────╮\n"
    "│ > Try \"fix the lint errors\"                  │\n"
    "╰──────────────────────────────────────────────╯\n"
    "  ? for shortcuts\n";
const char kClaudeOpenBox[] =
    "──────────────────────────────────────────────────\n"
    "> \n"
    "──────────────────────────────────────────────────\n";

TEST(ScreenRulesTest, ReadsRealisticScreens) {
  struct Case {
    const char* Name;
    // A reference, because the loop below picks the reader by comparing addresses. A copied set
    // would equal neither address, and the generic rows would be read with the wrong reader.
    const RuleSet& Set;
    std::string Captured;
    // Zero-based index into the lines, so 1 is the second line; -1 points at no line. It may also
    // lie past the end, as in the idle box row: four lines, cursor 4.
    int Cursor;
    // Empty when no rule matched; such rows also expect an empty Line and Rule -1.
    std::optional<AgentState> State;
    QuestionKind Question;
    std::string Line;
    int Rule;
  };
  std::string longOutput;
  for (int i = 0; i < 40; ++i) longOutput += "[" + std::to_string(i) + "/40] compiling unit.cc\n";
  const auto& generic = GenericRules();
  const auto& claude = ClaudeRules();
  // The default agent's set holds its own rules first and the generic ones after them, so a
  // generic rule's index is shifted by this count. With 5 rules of its own, generic rule 4 would
  // be reported as 9. The cast keeps the sum an int, as brace initialization of Rule allows no
  // narrowing from size_t.
  const int claudeOwn = static_cast<int>(claude.Rules.size() - generic.Rules.size());
  // Several rows mark a boundary. "Do you want to go on?" is found with three lines below it and
  // lost with four, while the (y/n) rule already loses its line with three below. The permission
  // dialog holds both a question and a numbered list and must report rule 0, not the choice rule
  // 1; the spinner's rule 2 likewise beats the box's rule 3. A choice reports the line above its
  // options, or the option itself when nothing stands above it.
  const Case cases[] = {
      {"clock prompt", generic, "build ok\n[12:00:05] ready> \n", 1, AgentState::Waiting,
       QuestionKind::None, "[12:00:05] ready>", 4},
      {"shell prompt", generic, "$ make\nmake: done\nuser@host:~/src$ \n", 2, AgentState::Waiting,
       QuestionKind::None, "user@host:~/src$", 4},
      {"yes/no", generic, "rm -rf build\nAllow this command? (y/n) \n", 1, AgentState::Asking,
       QuestionKind::YesNo, "Allow this command? (y/n)", 0},
      {"allow in words", generic, "Allow edit to foo.py?\n", 0, AgentState::Asking,
       QuestionKind::YesNo, "Allow edit to foo.py?", 2},
      {"lowest of its lines", generic, "Continue? [Y/n] y\nOverwrite config? [ y / N ]\n", -1,
       AgentState::Asking, QuestionKind::YesNo, "Overwrite config? [ y / N ]", 0},
      {"framed question", generic, "│ Do you want to proceed?   │\n", -1, AgentState::Asking,
       QuestionKind::YesNo, "Do you want to proceed?", 1},
      {"numbered choice", generic, "Pick one:\n❯ 1. Yes\n  2. No\n", 2, AgentState::Asking,
       QuestionKind::Choice, "Pick one:", 3},
      {"framed choice", generic, "│ > 2) No, thanks │\n", -1, AgentState::Asking,
       QuestionKind::Choice, "> 2) No, thanks", 3},
      {"output, cursor on an empty line", generic, longOutput + "\n", 40, std::nullopt,
       QuestionKind::None, "", -1},
      {"blank lines are not counted", generic, "Allow this command? (y/n)\n\n   \n\n", 3,
       AgentState::Asking, QuestionKind::YesNo, "Allow this command? (y/n)", 0},
      {"question within the last 4", generic, "Do you want to go on?\na\nb\nc\n", -1,
       AgentState::Asking, QuestionKind::YesNo, "Do you want to go on?", 1},
      {"question scrolled out", generic, "Do you want to go on?\na\nb\nc\nd\n", -1, std::nullopt,
       QuestionKind::None, "", -1},
      {"yes/no scrolled out", generic, "Allow this command? (y/n)\nok\nsecond\nthird\n", 4,
       std::nullopt, QuestionKind::None, "", -1},
      {"claude idle box", claude, kClaudeBox, 4, AgentState::Waiting, QuestionKind::None,
       "? for shortcuts", 3},
      {"claude open box", claude, kClaudeOpenBox, 3, AgentState::Waiting, QuestionKind::None, ">",
       4},
      {"claude spinner above the box", claude,
       std::string("⏺ Read(src/main.cc)\n\n✻ Thinking… (12s · ↑ 1.2k tokens · esc to "
                   "interrupt)\n\n") +
           kClaudeBox,
       -1, AgentState::Working, QuestionKind::None,
       "✻ Thinking… (12s · ↑ 1.2k tokens · esc to interrupt)", 2},
      {"claude permission dialog", claude,
       "╭──────────────────────────────────────────────╮\n"
       "│ Bash command                                 │\n"
       "│                                              │\n"
       "│   npm test                                   │\n"
       "│   Run the test suite                         │\n"
       "│                                              │\n"
       "│ Do you want to proceed?                      │\n"
       "│ ❯ 1. Yes                                     │\n"
       "│   2. Yes, and don't ask again for npm test   │\n"
       "│   3. No, and tell Claude what to do          │\n"
       "│      differently (esc)                       │\n"
       "╰──────────────────────────────────────────────╯\n",
       -1, AgentState::Asking, QuestionKind::YesNo, "Do you want to proceed?", 0},
      {"claude asks in prose above its box", claude,
       std::string("⏺ The tests pass. Do you want to run the benchmarks too?\n\n") + kClaudeBox,
       -1, AgentState::Waiting, QuestionKind::None, "? for shortcuts", 3},
      {"claude trust question", claude,
       " Do you trust the files in this folder?\n\n   /home/dev/src/app\n\n ❯ 1. Yes, proceed\n"
       "   2. No, exit\n",
       -1, AgentState::Asking, QuestionKind::YesNo, "Do you trust the files in this folder?", 0},
      {"claude menu", claude, " Select model\n ❯ 1. Default (recommended)\n   2. Opus\n", -1,
       AgentState::Asking, QuestionKind::Choice, "Select model", 1},
      {"claude gone, shell left", claude, "Goodbye!\nuser@host:~/src$\n", 1, AgentState::Waiting,
       QuestionKind::None, "user@host:~/src$", claudeOwn + 4},
  };
  const ScreenReader genericReader = MustCompile(generic);
  const ScreenReader claudeReader = MustCompile(claude);
  for (const Case& c : cases) {
    const ScreenReader& reader = &c.Set == &generic ? genericReader : claudeReader;
    const ScreenVerdict verdict = reader.Read(TailOf(c.Captured, c.Cursor));
    EXPECT_EQ(verdict.State, c.State) << c.Name;
    EXPECT_EQ(verdict.Question, c.Question) << c.Name;
    EXPECT_EQ(verdict.Line, c.Line) << c.Name;
    EXPECT_EQ(verdict.Rule, c.Rule) << c.Name;
  }
}

TEST(ScreenRulesTest, OneReaderServesManyThreads) {
  const ScreenReader reader = MustCompile(ClaudeRules());
  const ScreenTail tails[] = {TailOf(kClaudeBox, -1), TailOf("Allow this command? (y/n)\n", 0),
                              TailOf("$ \n", 0)};
  // Worked out on one thread first, so that the threads have a fixed answer to compare with.
  std::vector<ScreenVerdict> expected;
  for (const ScreenTail& tail : tails) expected.push_back(reader.Read(tail));
  // One counter per thread, so no lock is needed: each thread writes only its own element, and the
  // vector is not resized while they run.
  std::vector<int> wrong(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < wrong.size(); ++t) {
    // The index is captured by value because the loop goes on changing t while the thread runs;
    // the rest outlives the threads, which are joined before the test ends.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 100; ++round) {
        for (std::size_t i = 0; i < std::size(tails); ++i) {
          const ScreenVerdict verdict = reader.Read(tails[i]);
          if (verdict.Rule != expected[i].Rule || verdict.Line != expected[i].Line) ++wrong[t];
        }
      }
    });
  }
  // The counters may be read only after every join.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

TEST(ScreenRulesTest, CompileRefusesBadRules) {
  struct Case {
    ScreenRule Rule;
    std::string Prefix;
  };
  const Case cases[] = {
      {{"(unclosed", RuleScope::LastLines, 3, AgentState::Asking, QuestionKind::Other, false},
       "rules mine: rule 2: pattern (unclosed: "},
      {{"x", RuleScope::LastLines, 3, AgentState::Exited, QuestionKind::None, false},
       "rules mine: rule 2: Exited is not a state a screen shows"},
      {{"x", RuleScope::LastLines, 3, AgentState::Paused, QuestionKind::None, false},
       "rules mine: rule 2: Paused is not a state a screen shows"},
      {{"x", RuleScope::LastLines, 0, AgentState::Waiting, QuestionKind::None, false},
       "rules mine: rule 2: Lines must be at least 1"},
  };
  for (const Case& c : cases) {
    // The good rule comes first to show that messages count rules from 1, unlike ScreenVerdict's
    // Rule, which counts from 0. Its Lines is 0 and draws no complaint, as its scope is
    // CursorLine; the same 0 under LastLines is refused.
    const RuleSet set{"mine", {{"ok", RuleScope::CursorLine, 0, AgentState::Waiting}, c.Rule}};
    auto reader = ScreenReader::Compile(set);
    ASSERT_FALSE(reader) << c.Prefix;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The text after "pattern (unclosed: " is left open.
    EXPECT_EQ(reader.error().Message().rfind(c.Prefix, 0), 0u) << reader.error().Message();
  }
}

TEST(ScreenRulesTest, BuiltInSetsCompile) {
  for (const RuleSet* set : {&GenericRules(), &ClaudeRules()}) {
    auto reader = ScreenReader::Compile(*set);
    ASSERT_TRUE(reader) << reader.error().Message();
    EXPECT_EQ(reader->Name(), set->Name);
  }
  EXPECT_EQ(GenericRules().Name, "generic");
  EXPECT_EQ(ClaudeRules().Name, "claude");
  // The default agent's set ends with the generic one.
  const auto& generic = GenericRules().Rules;
  const auto& claude = ClaudeRules().Rules;
  // Fatal on purpose: with a smaller set the unsigned subtraction in the loop would wrap around
  // and index out of range.
  ASSERT_GT(claude.size(), generic.size());
  for (std::size_t i = 0; i < generic.size(); ++i) {
    EXPECT_EQ(claude[claude.size() - generic.size() + i].Pattern, generic[i].Pattern);
  }
}

TEST(ScreenRulesTest, LongLinesAreReadInTheirFirstPart) {
  // Used both as the last line and as the cursor line, so rules of either scope meet it.
  const std::string parens(10 * 1024, '(');
  for (const RuleSet* set : {&GenericRules(), &ClaudeRules()}) {
    const ScreenReader reader = MustCompile(*set);
    // Declared outside the macro, whose statement runs in a block of its own, so that the verdict
    // can be checked afterwards.
    ScreenVerdict verdict;
    EXPECT_NO_THROW(verdict = reader.Read(ScreenTail{{parens, parens}, 1})) << set->Name;
    EXPECT_FALSE(verdict.State) << set->Name;
    // What follows the first part is not seen.
    EXPECT_FALSE(reader.Read(ScreenTail{{std::string(600, 'x') + " (y/n)"}, 0}).State);
  }
  // The cut does not split a character.
  const ScreenReader any = MustCompile({"any", {{"x", RuleScope::LastLines, 1}}});
  // The é takes bytes 511 and 512 in UTF-8, so a cut after 512 bytes would fall inside it. The
  // expected line therefore ends one byte earlier.
  const ScreenVerdict verdict = any.Read(ScreenTail{{std::string(511, 'x') + "é and more"}, -1});
  EXPECT_EQ(verdict.Line, std::string(511, 'x'));
}

TEST(ScreenRulesTest, TailOfKeepsPlainText) {
  struct Case {
    std::string Captured;
    std::vector<std::string> Lines;
  };
  // A newline ends a line and does not open another, so "a\nb\n" and "a\nb" give the same two
  // lines, while "\n" gives one empty line and "" none. Control characters, trailing blanks and
  // invalid UTF-8 bytes are dropped. The literal with \x07 is split because a hex escape takes in
  // every hex digit that follows: joined, \x07c would be the single character 0x7c.
  const Case cases[] = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\n\n", {"a", ""}},
      {"ab\x07"
       "c  \t\nx\r\n",
       {"abc", "x"}},
      {"bad \xff\xfe byte\n", {"bad  byte"}},
      {"❯ 1. Yes   \n", {"❯ 1. Yes"}},
  };
  for (const Case& c : cases) {
    const ScreenTail tail = TailOf(c.Captured, 3);
    EXPECT_EQ(tail.Lines, c.Lines) << c.Captured;
    // The cursor index is passed through unchanged, even where the tail has fewer than four lines.
    EXPECT_EQ(tail.CursorLine, 3);
  }
}

TEST(ScreenRulesTest, ProgramWordIsTheFirstWordsName) {
  struct Case {
    const char* Program;
    const char* Word;
  };
  // Leading NAME=value words are skipped, then the directory is cut off: "A=1 B_2=x ./agent"
  // passes over two words and yields "agent". In "=x claude" no name stands before the sign, so
  // "=x" counts as the program.
  const Case cases[] = {
      {"/usr/local/bin/claude --x", "claude"},
      {"claude", "claude"},
      {"  aider  --model x", "aider"},
      {"./bin/codex\t-q", "codex"},
      {"", ""},
      {"   ", ""},
      {"DEBUG=1 claude --x", "claude"},
      {"A=1 B_2=x ./agent", "agent"},
      {"=x claude", "=x"},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramWord(c.Program), c.Word) << c.Program;
}

TEST(ScreenRulesTest, RuleBookPicksBySetsWord) {
  const RuleBook book;
  struct Case {
    const char* Program;
    const char* Set;
  };
  // The whole word has to match: "claudette" merely starts with a known name and gets the fallback
  // set.
  const Case cases[] = {
      {"claude", "claude"},     {"/opt/bin/claude --resume", "claude"},
      {"aider", "generic"},     {"", "generic"},
      {"claudette", "generic"},
  };
  for (const Case& c : cases) EXPECT_EQ(book.For(c.Program)->Name(), c.Set) << c.Program;
}

TEST(ScreenRulesTest, RuleBookWithReplacesOrExtends) {
  const RuleBook book;
  const ScreenRule ready{"READY$", RuleScope::CursorLine, 1, AgentState::Waiting};
  const ScreenRule busy{"BUSY", RuleScope::LastLines, 2, AgentState::Working};
  const ScreenTail readyTail{{"READY"}, 0};
  const ScreenTail busyTail{{"BUSY"}, -1};

  // The last argument chooses between replacing (false) and extending (true) the rules the program
  // had.
  auto replaced = book.With("aider", RuleSet{"aider", {ready}}, false);
  ASSERT_TRUE(replaced) << replaced.error().Message();
  EXPECT_EQ(replaced->For("aider --yes")->Name(), "aider");
  EXPECT_EQ(replaced->For("aider")->Read(readyTail).Rule, 0);
  EXPECT_FALSE(replaced->For("aider")->Read(busyTail).State);  // the generic rules are gone
  EXPECT_EQ(replaced->For("claude")->Name(), "claude");
  EXPECT_EQ(book.For("aider")->Name(), "generic");  // the first book is as it was

  auto extended = book.With("claude", RuleSet{"", {busy}}, true);
  ASSERT_TRUE(extended) << extended.error().Message();
  const auto reader = extended->For("claude");
  EXPECT_EQ(reader->Read(busyTail).State, AgentState::Working);
  // Added rules go after the existing ones, so the first new index equals the old size, and the
  // built-in rules keep both their indexes and their precedence.
  EXPECT_EQ(reader->Read(busyTail).Rule, static_cast<int>(ClaudeRules().Rules.size()));
  EXPECT_EQ(reader->Read(TailOf(kClaudeBox, -1)).State, AgentState::Waiting);

  // Extending the fallback reaches every program without a set of its own.
  auto fallback = book.With("", RuleSet{"", {busy}}, true);
  ASSERT_TRUE(fallback) << fallback.error().Message();
  EXPECT_EQ(fallback->For("aider")->Read(busyTail).State, AgentState::Working);
  EXPECT_EQ(fallback->For("aider")->Read(TailOf("Continue? (y/n)", -1)).State, AgentState::Asking);
  EXPECT_FALSE(fallback->For("claude")->Read(busyTail).State);  // it has a set of its own

  // With reports a pattern that does not compile itself, so the error shows up before any reader
  // is asked for.
  auto bad = book.With("x", RuleSet{"x", {{"[", RuleScope::LastLines, 1}}}, false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("rules x: rule 1: pattern [: ", 0), 0u)
      << bad.error().Message();
}

TEST(ScreenRulesTest, StateNames) {
  EXPECT_EQ(AgentStateName(AgentState::Working), "Working");
  EXPECT_EQ(AgentStateName(AgentState::Asking), "Asking");
  EXPECT_EQ(AgentStateName(AgentState::Waiting), "Waiting");
  EXPECT_EQ(AgentStateName(AgentState::Exited), "Exited");
  EXPECT_EQ(AgentStateName(AgentState::Paused), "Paused");
}

}  // namespace
}  // namespace corvalith::session
