#include "tui/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvalith::tui {
namespace {

using A = KeyAction;

// One row per key: the action with no dialog, in the name dialog, in a
// confirmation, in the help and in a message dialog.
struct Row {
  std::string Key;
  KeyAction None, Input, Confirm, Help, Message;
};

const Row kTable[] = {
    {"n", A::New, A::TextInput, A::ConfirmNo, A::None, A::None},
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
    {"ctrl+c", A::Quit, A::Cancel, A::Cancel, A::Cancel, A::Cancel},
    {"esc", A::None, A::Cancel, A::Cancel, A::Cancel, A::Cancel},
    {"down", A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown},
    {"j", A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown, A::NavigateDown},
    {"up", A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp},
    {"k", A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp, A::NavigateUp},
    {"shift+up", A::ScrollUp, A::None, A::None, A::None, A::None},
    {"K", A::ScrollUp, A::TextInput, A::None, A::None, A::None},
    {"shift+down", A::ScrollDown, A::None, A::None, A::None, A::None},
    {"J", A::ScrollDown, A::TextInput, A::None, A::None, A::None},
    {"y", A::None, A::TextInput, A::ConfirmYes, A::None, A::None},
    {"backspace", A::None, A::Backspace, A::None, A::None, A::None},
    {" ", A::None, A::TextInput, A::None, A::None, A::None},
    {"~", A::None, A::TextInput, A::None, A::None, A::None},
    {"ctrl+q", A::None, A::None, A::None, A::None, A::None},
    {"alt+a", A::None, A::None, A::None, A::None, A::None},
    {"[pasted]", A::None, A::None, A::None, A::None, A::None},
    {"é", A::None, A::None, A::None, A::None, A::None},
    {"\x7f", A::None, A::None, A::None, A::None, A::None},
    {"ctrl+h", A::None, A::None, A::None, A::None, A::None},
    {"", A::None, A::None, A::None, A::None, A::None},
};

TEST(KeysTest, TableOverTheDialogStates) {
  for (const Row& r : kTable) {
    EXPECT_EQ(MapKey(r.Key, DialogKind::None), r.None) << "no dialog: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::TextInput), r.Input) << "name dialog: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Confirmation), r.Confirm) << "confirm: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Help), r.Help) << "help: '" << r.Key << "'";
    EXPECT_EQ(MapKey(r.Key, DialogKind::Message), r.Message) << "message: '" << r.Key << "'";
  }
}

TEST(KeysTest, EveryPrintableCharacterIsTypedInTheNameDialogButJAndK) {
  for (int c = 32; c <= 126; ++c) {
    std::string key(1, static_cast<char>(c));
    KeyAction want = key == "j" ? A::NavigateDown : key == "k" ? A::NavigateUp : A::TextInput;
    EXPECT_EQ(MapKey(key, DialogKind::TextInput), want) << key;
  }
  EXPECT_EQ(MapKey(std::string(1, '\x1f'), DialogKind::TextInput), A::None);
}

TEST(KeysTest, TheHintBarShowsItsEightKeysInOrder) {
  std::vector<std::string> hints;
  for (const KeyBinding& row : MainKeys()) {
    if (!row.Hint.empty()) hints.push_back(std::string(row.HintKey) + " " + std::string(row.Hint));
  }
  EXPECT_EQ(hints, (std::vector<std::string>{"n new", "D kill", "Enter open", "p push",
                                             "c checkout", "tab switch tab", "? help", "q quit"}));
}

TEST(KeysTest, EveryKeyOfTheTableMapsToItsRowAndNoKeyIsListedTwice) {
  std::vector<std::string_view> seen;
  for (const KeyBinding& row : MainKeys()) {
    for (std::string_view key : row.Keys) {
      EXPECT_EQ(MapKey(key, DialogKind::None), row.Action) << key;
      EXPECT_EQ(std::count(seen.begin(), seen.end(), key), 0) << key;
      seen.push_back(key);
    }
    // A hinted key is one of the row's keys, as the hint bar names it.
    if (!row.Hint.empty()) {
      EXPECT_FALSE(row.HintKey.empty()) << row.Hint;
    }
  }
}

TEST(KeysTest, HelpTextIsTheKeyboardShortcutsBody) {
  EXPECT_EQ(HelpText(),
            "Navigation:\n"
            "  j/k, ↑/↓    Navigate instances\n"
            "  Tab          Switch tab (Preview/Diff/Terminal)\n"
            "  K/J, ⇧↑/⇧↓  Scroll preview/diff\n"
            "  Enter/o      Attach to selected instance\n"
            "  Ctrl+Q       Detach from instance\n"
            "\n"
            "Instance Management:\n"
            "  n            New instance\n"
            "  D            Kill selected instance\n"
            "  p            Push branch\n"
            "  c            Checkout worktree\n"
            "  r            Resume paused instance\n"
            "\n"
            "Other:\n"
            "  ?            Toggle help\n"
            "  q, Ctrl+C   Quit");
}

}  // namespace
}  // namespace corvalith::tui
