/*
 * Checks how the monitor turns key names into actions and how it words its keys in the hint bar
 * and the help. kTable spells out by hand what MapKey must return for a key under each DialogKind,
 * while later tests walk MainKeys and hold its rows against MapKey, the hints and the number of
 * help entries. A changed binding can therefore need an edit in several places: its table row, the
 * expected hints and the full help text. The tests share only constant data, so they can run in
 * any order.
 */
#include "tui/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "style/width.h"

namespace corvalith::tui {
namespace {

using A = KeyAction;

// One row per key: the action with no dialog, in the name dialog, in a
// confirmation, in the help and in a message dialog.
struct Row {
  // The name that MapKey is given: a word such as "ctrl+c", the typed character itself, or pasted
  // text within brackets.
  std::string Key;
  // All five share one type, so two swapped columns in a row still compile; the order must stay
  // that of the initializers below.
  KeyAction None, Input, Confirm, Help, Message;
};

// Read a row across to see a key change its meaning: "n" starts an instance with no dialog, is
// typed in the name dialog, says no in a confirmation and does nothing in the help or a message.
const Row kTable[] = {
    {"n", A::New, A::TextInput, A::ConfirmNo, A::None, A::None},
    {"N", A::NewWithPrompt, A::TextInput, A::None, A::None, A::None},
    {"D", A::Kill, A::TextInput, A::None, A::None, A::None},
    {"d", A::None, A::TextInput, A::None, A::None, A::None},
    {"enter", A::Open, A::ConfirmYes, A::ConfirmYes, A::ConfirmYes, A::ConfirmYes},
    {"o", A::Open, A::TextInput, A::None, A::None, A::None},
    {"p", A::Push, A::TextInput, A::None, A::None, A::None},
    {"c", A::Checkout, A::TextInput, A::None, A::None, A::None},
    {"r", A::Resume, A::TextInput, A::None, A::None, A::None},
    {"tab", A::SwitchTab, A::None, A::None, A::None, A::None},
    {"?", A::Help, A::TextInput, A::None, A::Help, A::None},
    {"q", A::Quit, A::TextInput, A::None, A::None, A::None},
    // Esc cancels a dialog (at the prompt of N that still creates the
    // instance); Ctrl+C abandons it, whatever it was for.
    {"ctrl+c", A::Quit, A::Abort, A::Abort, A::Abort, A::Abort},
    {"esc", A::None, A::Cancel, A::Cancel, A::Cancel, A::Cancel},
    {"down", A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown},
    // Typed in the text dialog; they move the selection behind the others.
    {"j", A::NavigateDown, A::TextInput, A::NavigateDown, A::NavigateDown, A::NavigateDown},
    {"up", A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp},
    {"k", A::NavigateUp, A::TextInput, A::NavigateUp, A::NavigateUp, A::NavigateUp},
    {"shift+up", A::ScrollUp, A::None, A::None, A::None, A::None},
    {"K", A::ScrollUp, A::TextInput, A::None, A::None, A::None},
    {"shift+down", A::ScrollDown, A::None, A::None, A::None, A::None},
    {"pgup", A::PageUp, A::None, A::None, A::None, A::None},
    {"pgdown", A::PageDown, A::None, A::None, A::None, A::None},
    {"home", A::ScrollTop, A::None, A::None, A::None, A::None},
    {"end", A::ScrollEnd, A::None, A::None, A::None, A::None},
    {"J", A::ScrollDown, A::TextInput, A::None, A::None, A::None},
    {"y", A::None, A::TextInput, A::ConfirmYes, A::None, A::None},
    {"backspace", A::None, A::Backspace, A::None, A::None, A::None},
    {" ", A::None, A::TextInput, A::None, A::None, A::None},
    {"~", A::None, A::TextInput, A::None, A::None, A::None},
    {"ctrl+q", A::None, A::None, A::None, A::None, A::None},
    {"alt+a", A::None, A::None, A::None, A::None, A::None},
    // A paste is typed in the text dialog, whatever it holds.
    {"[pasted]", A::None, A::TextInput, A::None, A::None, A::None},
    {"[two\nlines]", A::None, A::TextInput, A::None, A::None, A::None},
    {"[]", A::None, A::TextInput, A::None, A::None, A::None},
    {"[", A::None, A::TextInput, A::None, A::None, A::None},
    {"]", A::None, A::TextInput, A::None, A::None, A::None},
    // One character of UTF-8 is typed, a control character is not.
    {"é", A::None, A::TextInput, A::None, A::None, A::None},
    {"ß", A::None, A::TextInput, A::None, A::None, A::None},
    {"語", A::None, A::TextInput, A::None, A::None, A::None},
    {"😀", A::None, A::TextInput, A::None, A::None, A::None},
    {"ab", A::None, A::None, A::None, A::None, A::None},
    {"\xc3", A::None, A::None, A::None, A::None, A::None},      // cut UTF-8
    {"\xc2\x85", A::None, A::None, A::None, A::None, A::None},  // C1 control
    {"\x7f", A::None, A::None, A::None, A::None, A::None},
    // The terminal sends 0x08 for Ctrl+H: it erases like Backspace.
    {"ctrl+h", A::None, A::Backspace, A::None, A::None, A::None},
    {"", A::None, A::None, A::None, A::None, A::None},
};

// EXPECT rather than ASSERT lets one run report every wrong cell, and each message names the
// dialog and the key.
TEST(KeysTest, TableOverTheDialogStates) {
  for (const Row& r : kTable) {
    EXPECT_EQ(MapKey(r.Key, DialogKind::None), r.None) << "no dialog: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::TextInput), r.Input) << "name dialog: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Confirmation), r.Confirm) << "confirm: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Help), r.Help) << "help: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Message), r.Message) << "message: '" << r.Key << "'";
  }
}

// Covers the ASCII range 32 to 126 without a gap; 127 is left out because it is a control
// character, which kTable expects to be ignored.
TEST(KeysTest, EveryPrintableCharacterIsTypedInTheTextDialog) {
  for (int c = 32; c <= 126; ++c) {
    const std::string key(1, static_cast<char>(c));
    EXPECT_EQ(MapKey(key, DialogKind::TextInput), A::TextInput) << key;
  }
  for (int c = 0; c < 32; ++c) {
    // The count-and-character constructor makes a one-byte string even for 0, so this is not the
    // empty key of the table. Raw bytes are ignored even where a named key acts: byte 8 gives
    // None, while "ctrl+h" gives Backspace.
    EXPECT_EQ(MapKey(std::string(1, static_cast<char>(c)), DialogKind::TextInput), A::None) << c;
  }
}

// A paste needs an opening and a separate closing bracket, so two characters at least: "[]" is an
// empty paste, but "[" alone is a typed character and "alt+[" a key with a modifier.
TEST(KeysTest, OnlyAPasteIsNamedInBrackets) {
  EXPECT_TRUE(IsPaste("[x]"));
  EXPECT_TRUE(IsPaste("[]"));
  EXPECT_FALSE(IsPaste("["));
  EXPECT_FALSE(IsPaste("]"));
  EXPECT_FALSE(IsPaste("alt+["));
  EXPECT_FALSE(IsPaste("[x"));
}

TEST(KeysTest, TheHintBarShowsItsKeysInOrder) {
  std::vector<std::string> hints;
  for (const KeyBinding& row : MainKeys()) {
    // Rows without a hint are left out of the bar, so a key can work without being advertised
    // there.
    if (!row.Hint.empty()) hints.push_back(std::string(row.HintKey) + " " + std::string(row.Hint));
  }
  // Comparing whole vectors makes a missing, an extra or a moved hint fail; the order is that of
  // the rows in MainKeys.
  EXPECT_EQ(hints,
            (std::vector<std::string>{"n new", "D kill", "Enter open", "p push", "c checkout",
                                      "tab switch tab", "? help", "q quit"}));
}

TEST(KeysTest, EveryKeyOfTheTableMapsToItsRowAndNoKeyIsListedTwice) {
  std::vector<std::string_view> seen;
  for (const KeyBinding& row : MainKeys()) {
    for (std::string_view key : row.Keys) {
      EXPECT_EQ(MapKey(key, DialogKind::None), row.Action) << key;
      // Counted before the key is added, so its first appearance finds 0 and a repeat finds 1,
      // whether in the same row or a later one.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), key), 0) << key;
      seen.push_back(key);
    }
    // A hinted key is one of the row's keys, as the hint bar names it.
    if (!row.Hint.empty()) {
      EXPECT_FALSE(row.HintKey.empty()) << row.Hint;
    }
  }
}

// The comparison is byte for byte: the padding, the single blank line between sections and the
// lack of a final newline all count.
TEST(KeysTest, HelpTextIsTheKeyboardShortcutsBody) {
  EXPECT_EQ(HelpText(),
            "Navigation:\n"
            "  j/k, ↑/↓     Navigate instances\n"
            "  Tab          Switch tab (Preview/Diff/Terminal)\n"
            "  K/J, ⇧↑/⇧↓   Scroll preview/diff by a line\n"
            "  PgUp/PgDn    Scroll preview/diff by a page\n"
            "  Home/End     Oldest line / live end (diff: top/end)\n"
            "  Enter/o      Attach to selected instance\n"
            "  Ctrl+Q       Detach from instance\n"
            "\n"
            "Instance Management:\n"
            "  n            New instance\n"
            "  N            New instance with a prompt\n"
            "  D            Kill selected instance\n"
            "  p            Push branch\n"
            "  c            Checkout worktree\n"
            "  r            Resume paused instance\n"
            "\n"
            "Who Needs You:\n"
            "  w            Next instance that needs you\n"
            "  i            Answer the selected agent\n"
            "  s            Order: needs you first / saved\n"
            "\n"
            "Other:\n"
            "  ?            Toggle help\n"
            "  q, Ctrl+C    Quit\n"
            "\n"
            "States:\n"
            "  ● green      Working\n"
            "  ◆            Asking you to decide\n"
            "  ● amber, ◐   Waiting at its prompt\n"
            "  ■            Exited (r starts it)\n"
            "  ⏸            Paused (r resumes it)");
}

TEST(KeysTest, HelpDescriptionsStartAtOneDisplayColumnWhateverTheKeysBytes) {
  // Arrows are one cell of three bytes: padding counted in bytes would pull
  // their descriptions two cells to the left per arrow.
  const std::string help = HelpText();
  // The lines are views into the text, so it is kept in a named variable that outlives the loop.
  for (const std::string_view line : style::SplitLines(help)) {
    if (!line.starts_with("  ")) continue;  // a section's title or a blank line
    const std::string_view text = line.substr(2);
    // The first double space ends the keys. Single spaces may stand within them, as in "j/k, ↑/↓",
    // but two in a row would be taken for the gap.
    const std::size_t gap = text.find("  ");
    // Without a gap the width below would be that of the whole line, so the test stops here.
    ASSERT_NE(gap, std::string_view::npos) << line;
    const std::size_t desc = text.find_first_not_of(' ', gap);
    // The 2 puts back the indent cut off above. For "K/J, ⇧↑/⇧↓" that is 2 + 10 cells of keys + 3
    // spaces = 15.
    EXPECT_EQ(2 + style::Width(text.substr(0, desc)), kHelpDescColumn)
        << "the description of \"" << line << "\" starts elsewhere";
  }
  struct Case {
    std::string_view Keys;
    // The column counts from zero and includes the indent: for "↑/↓" and 8, 2 + 3 cells leave 3
    // spaces of padding.
    int Column;
    std::string Want;
  };
  const Case cases[] = {
      {"↑/↓", 8, "  ↑/↓   go"},
      {"⇧↑/⇧↓", 9, "  ⇧↑/⇧↓  go"},
      {"日本", 6, "  日本  go"},    // wide characters count two cells
      {"a-long-key", 6, "  a-long-key  go"},  // too long: still two spaces
  };
  for (const Case& c : cases) EXPECT_EQ(HelpLine({c.Keys, "go"}, c.Column), c.Want) << c.Keys;
}

TEST(KeysTest, HelpSectionsHoldEveryHelpLineOnce) {
  const auto sections = HelpSections();
  // Has to be an ASSERT, as the fixed indexes below would read past the end of a shorter list.
  ASSERT_EQ(sections.size(), 5u);
  EXPECT_EQ(sections[0].Title, "Navigation");
  EXPECT_EQ(sections[1].Title, "Instance Management");
  EXPECT_EQ(sections[2].Title, "Who Needs You");
  EXPECT_EQ(sections[3].Title, "Other");
  // After the keys, what each glyph of the list says.
  EXPECT_EQ(sections[4].Title, "States");
  EXPECT_EQ(sections[4].Entries.size(), 5u);
  std::size_t entries = 0;
  // Stops before the last section, whose glyphs are no keys and have no row to be counted against.
  for (std::size_t i = 0; i + 1 < sections.size(); ++i) entries += sections[i].Entries.size();
  std::size_t rows = 0;
  // A row without HelpKeys adds nothing, so a key may be bound without a help line. The help text
  // above has 7 + 6 + 3 + 2 = 18 key lines, among them Ctrl+Q, for which kTable expects no action.
  for (const KeyBinding& row : MainKeys()) rows += row.HelpKeys.empty() ? 0 : 1;
  EXPECT_EQ(entries, rows);
  EXPECT_EQ(sections[0].Entries.front().Keys, "j/k, ↑/↓");
  EXPECT_EQ(sections[3].Entries.back().Desc, "Quit");
}

}  // namespace
}  // namespace corvalith::tui
