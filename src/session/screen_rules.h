// Reading an agent's state from its screen: rules, as data, over the last
// lines of its pane (plain text, no escapes) and the line under the cursor,
// each saying which state a match means. A rule set is picked by the
// agent's program; the built-in ones are a generic set (common question
// forms, a prompt-like cursor line) and one for the default agent.
//
// What the rules cannot tell (no rule matched) the monitor tells from the
// pane's activity instead. A rule that says the prompt is shown holds even
// while a clock or spinner in the prompt line keeps the pane active.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvalith::session {

// The states the monitor shows of an instance's agent.
//   Working: its output is changing.
//   Asking:  it asks the user to decide (a permission or yes/no question,
//            a numbered choice).
//   Waiting: it is at its input prompt with nothing to do.
//   Exited:  its program ended; its pane keeps the last screen.
//   Paused:  its session is checked out or missing.
enum class AgentState { Working, Asking, Waiting, Exited, Paused };

// "Working", "Asking", "Waiting", "Exited", "Paused".
std::string_view AgentStateName(AgentState state);

// What an Asking screen asks for, so that an answer can be offered fitly.
enum class QuestionKind {
  None,    // not a question (a Working or Waiting rule)
  YesNo,   // "(y/n)", "[Y/n]", "Do you want to ...?"
  Choice,  // a numbered choice with one option highlighted
  Other,   // any other question
};

// Where a rule looks.
enum class RuleScope {
  LastLines,   // each of the last `Lines` lines that are not blank
  CursorLine,  // the line the cursor is on (never when it is blank)
};

struct ScreenRule {
  // An ECMAScript regular expression searched for in each line looked at.
  // Lines are UTF-8 bytes: a character outside ASCII in a bracket
  // expression matches its bytes one by one, so such characters are
  // written as alternatives ("(❯|›)") instead.
  std::string Pattern;
  RuleScope Scope = RuleScope::LastLines;
  int Lines = 4;  // for LastLines; at least 1
  // What a match means: Working, Asking or Waiting.
  AgentState State = AgentState::Waiting;
  QuestionKind Question = QuestionKind::None;  // for Asking
  bool IgnoreCase = false;
};

// Rules in order: the first that matches decides.
struct RuleSet {
  std::string Name;  // "generic", "claude", or a program's name
  std::vector<ScreenRule> Rules;
};

// The bottom of an agent's pane: its lines from top to bottom as plain
// text, and the index among them of the line the cursor is on (-1: none of
// them).
struct ScreenTail {
  std::vector<std::string> Lines;
  int CursorLine = -1;
};

// `captured` (capture-pane's text, lines ended by "\n") as a ScreenTail
// whose cursor is on line `cursorLine` of it. Control characters and bytes
// that are not UTF-8 are left out of every line, and trailing white space
// is dropped.
ScreenTail TailOf(std::string_view captured, int cursorLine);

// What the rules read from a screen.
struct ScreenVerdict {
  std::optional<AgentState> State;  // none: no rule matched
  QuestionKind Question = QuestionKind::None;
  // The line that matched, without its leading and trailing white space
  // and the box-drawing frame around it ("│ Allow this command? (y/n) │"
  // gives "Allow this command? (y/n)"): for Asking, the question; for a
  // numbered choice, the line above its options when it is read.
  std::string Line;
  int Rule = -1;  // the index of the rule that matched in its set; -1: none
};

// A rule set made ready to read screens. Immutable once made; Read may be
// called from any thread.
class ScreenReader {
 public:
  // Errors "rules NAME: rule N: STATE is not a state a screen shows" (a rule
  // that means Exited or Paused), "rules NAME: rule N: Lines must be at
  // least 1", and "rules NAME: rule N: pattern PATTERN: WHY" for a pattern
  // that does not compile; N counts from 1.
  static Expected<ScreenReader> Compile(const RuleSet& set);

  // The verdict of the first rule that matches `tail`. A line longer than
  // a few hundred bytes is looked at in its first part only, and a search
  // that the regular expression engine gives up on counts as no match.
  ScreenVerdict Read(const ScreenTail& tail) const;

  const std::string& Name() const;

  ScreenReader(ScreenReader&&) noexcept;
  ScreenReader& operator=(ScreenReader&&) noexcept;
  ~ScreenReader();

 private:
  struct Compiled;
  explicit ScreenReader(std::unique_ptr<Compiled> compiled);
  std::unique_ptr<Compiled> compiled_;
};

// The built-in rule sets. The default agent's holds its own rules first
// and then the generic ones.
const RuleSet& GenericRules();
const RuleSet& ClaudeRules();

// The word a rule set is picked by for the command line `program`: the
// last path component of its first word that sets no variable
// ("/usr/local/bin/claude --x" and "DEBUG=1 claude" give "claude"); "" for
// an empty command line.
std::string ProgramWord(std::string_view program);

// Every rule set the monitor reads screens with, by the program word they
// are for: the built-in ones, which later settings may replace or extend.
// Immutable once made; For may be called from any thread.
class RuleBook {
 public:
  // The built-in sets: "claude" for the default agent, the generic set for
  // every other program.
  RuleBook();

  // A book with the set for `word` (ProgramWord of a program; "" for every
  // program without a set of its own) replaced by `set`, or extended by its
  // rules (after the set's own) when `extend`. Errors as Compile's.
  Expected<RuleBook> With(const std::string& word, const RuleSet& set, bool extend) const;

  // The reader for the command line `program`.
  std::shared_ptr<const ScreenReader> For(std::string_view program) const;

 private:
  struct Entry {
    std::string Word;
    RuleSet Set;
    std::shared_ptr<const ScreenReader> Reader;
  };
  std::vector<Entry> entries_;  // the fallback ("") first
};

}  // namespace corvalith::session
