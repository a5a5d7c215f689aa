#include "session/screen_rules.h"

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <utility>

#include "text/sanitize.h"
#include "text/utf8.h"

namespace corvalith::session {
namespace {

// A line is looked at in its first this many bytes only: what an agent asks
// or shows as its prompt fits in a line of a terminal, and the search cost
// of a backtracking engine must not grow with a line's length.
constexpr std::size_t kMaxLineBytes = 512;

// `rest` at the start of a line, after an optional frame: the left side of
// a box drawn around a dialog or an input box.
std::string Framed(const char* rest) { return std::string(R"(^\s*(?:(?:│|┃|║|\|)\s*)?)") + rest; }

// The generic set: the question forms most programs use, and a cursor line
// that looks like a prompt.
const std::vector<ScreenRule>& GenericRuleList() {
  static const std::vector<ScreenRule> kRules = {
      // A yes/no prompt in brackets or parentheses: "(y/n)", "[Y/n]",
      // "[y/N]", "(yes/no)", "[ yes / no ]".
      {R"([\(\[]\s*y(?:es)?\s*/\s*n(?:o)?\s*[\)\]])", RuleScope::LastLines, 3, AgentState::Asking,
       QuestionKind::YesNo, true},
      // A question put in words: "Do you want to continue?", "Would you like
      // to save the changes?".
      {R"(\b(?:Do you want to|Would you like to)\b[^?]*\?)", RuleScope::LastLines, 4,
       AgentState::Asking, QuestionKind::YesNo, false},
      // A permission asked for: "Allow this command?", "Allow edit to foo.py?".
      {Framed(R"(Allow\b.*\?)"), RuleScope::LastLines, 3, AgentState::Asking, QuestionKind::YesNo,
       false},
      // A numbered choice with a pointer at the highlighted option:
      // "❯ 1. Yes", "  > 2) No", "│ ❯ 1. Yes, proceed │".
      {Framed(R"((?:❯|›|>|▶|➤|→|\*)\s*[0-9]+[.)] \S)"), RuleScope::LastLines, 8, AgentState::Asking,
       QuestionKind::Choice, false},
      // A prompt under the cursor: a shell's "user@host:~$", a REPL's ">>>",
      // a program's "[12:00:01] ready>".
      {R"((?:>|\$|#|%|❯|›|»)\s*$)", RuleScope::CursorLine, 1, AgentState::Waiting,
       QuestionKind::None, false},
  };
  return kRules;
}

// The default agent's own screens, a full-screen terminal interface that
// keeps its input box at the bottom. Its questions come first, then its
// spinner (shown above the input box while it works), then the idle box.
const std::vector<ScreenRule>& ClaudeRuleList() {
  static const std::vector<ScreenRule> kRules = {
      // Its permission dialog: "Do you want to proceed?", "Do you want to
      // make this edit to foo.py?", and the trust question on a new folder;
      // the question alone on its line, as the dialog puts it, so that the
      // agent's prose asking the same above its idle box is not taken for it.
      {Framed(
           R"((?:Do you want to (?:proceed|make this edit|create|overwrite|allow|run|use)\b|Do you trust the files in this folder)[^?]*\?\s*(?:│|┃|║|\|)?\s*$)"),
       RuleScope::LastLines, 12, AgentState::Asking, QuestionKind::YesNo, false},
      // Its choice menus: the highlighted option "❯ 1. Yes".
      {Framed(R"(❯\s*[0-9]+\.\s)"), RuleScope::LastLines, 10, AgentState::Asking,
       QuestionKind::Choice, false},
      // Its spinner line while it thinks or runs tools: "✻ Thinking… (12s ·
      // ↑ 1.2k tokens · esc to interrupt)".
      {R"((?:esc|ctrl\+c) to interrupt)", RuleScope::LastLines, 8, AgentState::Working,
       QuestionKind::None, true},
      // The hints under its idle input box.
      {R"(\? for shortcuts|shift\+tab to cycle)", RuleScope::LastLines, 6, AgentState::Waiting,
       QuestionKind::None, false},
      // The input line of its prompt box, "│ > " or "❯ " with a placeholder
      // after it. Looked for in the last lines rather than under the cursor:
      // the interface draws a cursor of its own and leaves the terminal's
      // below the box.
      {Framed(R"((?:>|❯)(?:\s|$))"), RuleScope::LastLines, 6, AgentState::Waiting,
       QuestionKind::None, false},
  };
  return kRules;
}

bool IsBlankByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsBlank(std::string_view line) { return std::all_of(line.begin(), line.end(), IsBlankByte); }

// The first kMaxLineBytes bytes of `line`, not cutting a character.
std::string_view Cut(std::string_view line) {
  if (line.size() <= kMaxLineBytes) return line;
  std::size_t end = kMaxLineBytes;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0u) == 0x80u) --end;
  return line.substr(0, end);
}

// True for what frames a line at its ends: white space, the ASCII bar, and
// box-drawing and block characters (U+2500..U+259F).
bool IsFrame(char32_t cp) {
  return cp == ' ' || cp == '\t' || cp == '\r' || cp == '\n' || cp == '\v' || cp == '\f' ||
         cp == '|' || cp == 0xA0 || (cp >= 0x2500 && cp <= 0x259F);
}

// `line` without the frame at its two ends.
std::string TrimFrame(std::string_view line) {
  while (!line.empty()) {
    char32_t cp = 0;
    const int n = text::DecodeUtf8(line, cp);
    if (n <= 0 || !IsFrame(cp)) break;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  while (!line.empty()) {
    // The start of the last character: at most three continuation bytes back.
    std::size_t start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 &&
           (static_cast<unsigned char>(line[start]) & 0xC0u) == 0x80u) {
      --start;
    }
    char32_t cp = 0;
    const std::string_view last = line.substr(start);
    const int n = text::DecodeUtf8(last, cp);
    if (n <= 0 || static_cast<std::size_t>(n) != last.size() || !IsFrame(cp)) break;
    line.remove_suffix(last.size());
  }
  return std::string(line);
}

// Whether `line` (its frame trimmed) is an option of a numbered choice:
// a number and "." or ")", perhaps after the pointer that highlights it.
bool IsOption(std::string_view line) {
  for (std::string_view pointer : {"❯", "›", ">", "▶", "➤", "→", "*"}) {
    if (line.starts_with(pointer)) {
      line.remove_prefix(pointer.size());
      break;
    }
  }
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  std::size_t digits = 0;
  while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
  return digits > 0 && digits < line.size() && (line[digits] == '.' || line[digits] == ')');
}

std::string RuleError(const RuleSet& set, std::size_t index, std::string_view what) {
  return "rules " + set.Name + ": rule " + std::to_string(index + 1) + ": " + std::string(what);
}

}  // namespace

std::string_view AgentStateName(AgentState state) {
  switch (state) {
    case AgentState::Working:
      return "Working";
    case AgentState::Asking:
      return "Asking";
    case AgentState::Waiting:
      return "Waiting";
    case AgentState::Exited:
      return "Exited";
    case AgentState::Paused:
      return "Paused";
  }
  return "Working";
}

ScreenTail TailOf(std::string_view captured, int cursorLine) {
  ScreenTail tail;
  tail.CursorLine = cursorLine;
  if (captured.empty()) return tail;
  if (captured.back() == '\n') captured.remove_suffix(1);  // ends the last line
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = captured.find('\n', pos);
    const std::string_view raw =
        captured.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::string line =
        text::IsPrintable(raw) ? std::string(raw) : text::Sanitize(raw, text::Keep::PlainLine);
    while (!line.empty() && IsBlankByte(line.back())) line.pop_back();
    tail.Lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return tail;
}

struct ScreenReader::Compiled {
  struct Rule {
    std::regex Regex;
    RuleScope Scope;
    std::size_t Lines;
    AgentState State;
    QuestionKind Question;
  };
  std::string Name;
  std::vector<Rule> Rules;
  std::size_t MostLines = 0;  // the most lines any LastLines rule looks at
};

Expected<ScreenReader> ScreenReader::Compile(const RuleSet& set) {
  auto compiled = std::make_unique<Compiled>();
  compiled->Name = set.Name;
  compiled->Rules.reserve(set.Rules.size());
  for (std::size_t i = 0; i < set.Rules.size(); ++i) {
    const ScreenRule& rule = set.Rules[i];
    if (rule.State != AgentState::Working && rule.State != AgentState::Asking &&
        rule.State != AgentState::Waiting) {
      return Fail(Error(RuleError(
          set, i, std::string(AgentStateName(rule.State)) + " is not a state a screen shows")));
    }
    if (rule.Scope == RuleScope::LastLines && rule.Lines < 1) {
      return Fail(Error(RuleError(set, i, "Lines must be at least 1")));
    }
    auto flags = std::regex::ECMAScript | std::regex::optimize;
    if (rule.IgnoreCase) flags |= std::regex::icase;
    std::regex regex;
    try {
      regex.assign(rule.Pattern, flags);
    } catch (const std::regex_error& e) {
      return Fail(Error(RuleError(set, i, "pattern " + rule.Pattern + ": " + e.what())));
    }
    const std::size_t lines =
        rule.Scope == RuleScope::LastLines ? static_cast<std::size_t>(rule.Lines) : 1;
    if (rule.Scope == RuleScope::LastLines)
      compiled->MostLines = std::max(compiled->MostLines, lines);
    compiled->Rules.push_back({std::move(regex), rule.Scope, lines, rule.State, rule.Question});
  }
  return ScreenReader(std::move(compiled));
}

ScreenVerdict ScreenReader::Read(const ScreenTail& tail) const {
  // The lines not blank, from the bottom up, as far as any rule looks.
  std::vector<std::string_view> bottom;
  bottom.reserve(std::min(compiled_->MostLines, tail.Lines.size()));
  for (auto it = tail.Lines.rbegin();
       it != tail.Lines.rend() && bottom.size() < compiled_->MostLines; ++it) {
    if (!IsBlank(*it)) bottom.push_back(Cut(*it));
  }
  std::string_view cursor;
  bool hasCursor = false;
  if (tail.CursorLine >= 0 && static_cast<std::size_t>(tail.CursorLine) < tail.Lines.size()) {
    const std::string& line = tail.Lines[static_cast<std::size_t>(tail.CursorLine)];
    if (!IsBlank(line)) {
      cursor = Cut(line);
      hasCursor = true;
    }
  }

  const auto matches = [](const std::regex& regex, std::string_view line) {
    try {
      return std::regex_search(line.begin(), line.end(), regex);
    } catch (const std::regex_error&) {
      return false;  // the engine gave up (too complex, too deep)
    }
  };

  for (std::size_t i = 0; i < compiled_->Rules.size(); ++i) {
    const Compiled::Rule& rule = compiled_->Rules[i];
    std::optional<std::string_view> hit;
    std::size_t hitAt = 0;  // its place in `bottom`
    if (rule.Scope == RuleScope::CursorLine) {
      if (hasCursor && matches(rule.Regex, cursor)) hit = cursor;
    } else {
      const std::size_t n = std::min(rule.Lines, bottom.size());
      for (std::size_t k = 0; k < n && !hit; ++k) {
        if (matches(rule.Regex, bottom[k])) {
          hit = bottom[k];
          hitAt = k;
        }
      }
    }
    if (hit) {
      ScreenVerdict verdict;
      verdict.State = rule.State;
      verdict.Question = rule.State == AgentState::Asking ? rule.Question : QuestionKind::None;
      verdict.Line = TrimFrame(*hit);
      // A choice is put by the line above its options: that is the
      // question, when the lines read reach it.
      if (verdict.Question == QuestionKind::Choice && rule.Scope == RuleScope::LastLines) {
        for (std::size_t k = hitAt + 1; k < bottom.size(); ++k) {
          std::string above = TrimFrame(bottom[k]);
          if (above.empty() || IsOption(above)) continue;
          verdict.Line = std::move(above);
          break;
        }
      }
      verdict.Rule = static_cast<int>(i);
      return verdict;
    }
  }
  return {};
}

const std::string& ScreenReader::Name() const { return compiled_->Name; }

ScreenReader::ScreenReader(std::unique_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
ScreenReader::ScreenReader(ScreenReader&&) noexcept = default;
ScreenReader& ScreenReader::operator=(ScreenReader&&) noexcept = default;
ScreenReader::~ScreenReader() = default;

const RuleSet& GenericRules() {
  static const RuleSet kSet{"generic", GenericRuleList()};
  return kSet;
}

const RuleSet& ClaudeRules() {
  static const RuleSet kSet = [] {
    RuleSet s{"claude", ClaudeRuleList()};
    const auto& generic = GenericRuleList();
    s.Rules.insert(s.Rules.end(), generic.begin(), generic.end());
    return s;
  }();
  return kSet;
}

namespace {

// Whether `word` sets a variable for the command after it (NAME=value).
bool IsAssignment(std::string_view word) {
  const std::size_t eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

}  // namespace

std::string ProgramWord(std::string_view program) {
  // The first word that is no NAME=value setting names the program.
  std::string_view word;
  for (std::size_t start = 0;;) {
    while (start < program.size() && IsBlankByte(program[start])) ++start;
    std::size_t end = start;
    while (end < program.size() && !IsBlankByte(program[end])) ++end;
    word = program.substr(start, end - start);
    if (word.empty() || !IsAssignment(word)) break;
    start = end;
  }
  const std::size_t slash = word.rfind('/');
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  return std::string(word);
}

namespace {

// The reader of a built-in set, which always compiles (a test holds it to
// that).
std::shared_ptr<const ScreenReader> BuiltInReader(const RuleSet& set) {
  auto reader = ScreenReader::Compile(set);
  if (!reader) std::abort();
  return std::make_shared<const ScreenReader>(std::move(*reader));
}

}  // namespace

RuleBook::RuleBook() {
  static const std::shared_ptr<const ScreenReader> kGeneric = BuiltInReader(GenericRules());
  static const std::shared_ptr<const ScreenReader> kClaude = BuiltInReader(ClaudeRules());
  entries_.push_back({"", GenericRules(), kGeneric});
  entries_.push_back({"claude", ClaudeRules(), kClaude});
}

Expected<RuleBook> RuleBook::With(const std::string& word, const RuleSet& set, bool extend) const {
  auto own = std::find_if(entries_.begin(), entries_.end(),
                          [&](const Entry& e) { return e.Word == word; });
  // The set `word` reads with now: its own, or the fallback.
  const Entry& current = own != entries_.end() ? *own : entries_.front();
  RuleSet next;
  if (extend) {
    next = current.Set;
    if (!set.Name.empty()) next.Name = set.Name;
    next.Rules.insert(next.Rules.end(), set.Rules.begin(), set.Rules.end());
  } else {
    next = set;
    if (next.Name.empty()) next.Name = word.empty() ? "generic" : word;
  }
  auto reader = ScreenReader::Compile(next);
  if (!reader) return Fail(reader.error());
  RuleBook book = *this;
  Entry entry{word, std::move(next), std::make_shared<const ScreenReader>(std::move(*reader))};
  auto slot = std::find_if(book.entries_.begin(), book.entries_.end(),
                           [&](const Entry& e) { return e.Word == word; });
  if (slot != book.entries_.end()) {
    *slot = std::move(entry);
  } else {
    book.entries_.push_back(std::move(entry));
  }
  return book;
}

std::shared_ptr<const ScreenReader> RuleBook::For(std::string_view program) const {
  const std::string word = ProgramWord(program);
  if (!word.empty()) {
    for (const Entry& entry : entries_) {
      if (entry.Word == word) return entry.Reader;
    }
  }
  return entries_.front().Reader;
}

}  // namespace corvalith::session
