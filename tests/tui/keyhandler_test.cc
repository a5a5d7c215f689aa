/*
 * Pins down what MapKey answers for a key's name, a flag telling whether a dialog is open, and the
 * kind of that dialog. A table holds the expected action for each key in four states, and one test
 * runs every row through all four. Two more tests cover the printable ASCII range in the name
 * dialog and show that the kind has no effect while the flag is false.
 */
#include "tui/keyhandler.h"

#include <gtest/gtest.h>

#include <string>

namespace corvalith::tui {
namespace {

// One row per key: the action with no dialog, in the name dialog, in the
// kill confirmation and in the help dialog.
struct Row {
  std::string key;
  // Filled by position in kTable. All four have the same type, so a changed order here would still
  // compile and swap the expectations.
  KeyAction none, input, confirm, help;
};

// In the name dialog only single printable bytes are text: é takes two bytes in UTF-8 and gives
// ActionNone, as does a paste in brackets.
const Row kTable[] = {
    {"n", ActionNew, ActionTextInput, ActionConfirmNo, ActionNone},
    {"D", ActionKill, ActionTextInput, ActionNone, ActionNone},
    {"d", ActionNone, ActionTextInput, ActionNone, ActionNone},
    {"enter", ActionOpen, ActionConfirmYes, ActionConfirmYes, ActionConfirmYes},
    {"o", ActionOpen, ActionTextInput, ActionNone, ActionNone},
    {"p", ActionPush, ActionTextInput, ActionNone, ActionNone},
    {"c", ActionCheckout, ActionTextInput, ActionNone, ActionNone},
    {"r", ActionResume, ActionTextInput, ActionNone, ActionNone},
    {"tab", ActionSwitchTab, ActionNone, ActionNone, ActionNone},
    {"?", ActionHelp, ActionTextInput, ActionNone, ActionHelp},
    {"q", ActionQuit, ActionTextInput, ActionNone, ActionNone},
    {"ctrl+c", ActionQuit, ActionCancel, ActionCancel, ActionCancel},
    {"esc", ActionNone, ActionCancel, ActionCancel, ActionCancel},
    {"down", ActionNavigateDown, ActionNavigateDown, ActionNavigateDown, ActionNavigateDown},
    {"j", ActionNavigateDown, ActionNavigateDown, ActionNavigateDown, ActionNavigateDown},
    {"up", ActionNavigateUp, ActionNavigateUp, ActionNavigateUp, ActionNavigateUp},
    {"k", ActionNavigateUp, ActionNavigateUp, ActionNavigateUp, ActionNavigateUp},
    {"shift+up", ActionScrollUp, ActionNone, ActionNone, ActionNone},
    {"K", ActionScrollUp, ActionTextInput, ActionNone, ActionNone},
    {"shift+down", ActionScrollDown, ActionNone, ActionNone, ActionNone},
    {"J", ActionScrollDown, ActionTextInput, ActionNone, ActionNone},
    {"y", ActionNone, ActionTextInput, ActionConfirmYes, ActionNone},
    {"backspace", ActionNone, ActionBackspace, ActionNone, ActionNone},
    {" ", ActionNone, ActionTextInput, ActionNone, ActionNone},
    {"~", ActionNone, ActionTextInput, ActionNone, ActionNone},
    {"alt+a", ActionNone, ActionNone, ActionNone, ActionNone},
    {"[pasted]", ActionNone, ActionNone, ActionNone, ActionNone},
    {"é", ActionNone, ActionNone, ActionNone, ActionNone},
    {"\x7f", ActionNone, ActionNone, ActionNone, ActionNone},
    {"ctrl+h", ActionNone, ActionNone, ActionNone, ActionNone},
    {"", ActionNone, ActionNone, ActionNone, ActionNone},
};

TEST(MapKeyTest, TableOverTheFourDialogStates) {
  for (const Row& r : kTable) {
    EXPECT_EQ(MapKey(r.key, false, OverlayNone), r.none) << "no dialog: '" << r.key << "'";
    EXPECT_EQ(MapKey(r.key, true, OverlayTextInput), r.input) << "name dialog: '" << r.key << "'";
    EXPECT_EQ(MapKey(r.key, true, OverlayConfirmation), r.confirm) << "confirm: '" << r.key << "'";
    EXPECT_EQ(MapKey(r.key, true, OverlayHelp), r.help) << "help: '" << r.key << "'";
  }
}

TEST(MapKeyTest, EveryPrintableCharacterIsTypedInTheNameDialogButJAndK) {
  for (int c = 32; c <= 126; ++c) {
    std::string key(1, static_cast<char>(c));
    // The name dialog leaves j and k to the selection, so of the 95 characters from 32 to 126 it
    // takes 93 as text.
    KeyAction want = key == "j" ? ActionNavigateDown : key == "k" ? ActionNavigateUp : ActionTextInput;
    EXPECT_EQ(MapKey(key, true, OverlayTextInput), want) << key;
  }
  // 0x1f is 31, just below the loop's range; 0x7f, just above it, has its own row in kTable.
  EXPECT_EQ(MapKey(std::string(1, '\x1f'), true, OverlayTextInput), ActionNone);
}

TEST(MapKeyTest, KindIsIgnoredWithoutADialog) {
  // With the flag true these two would give ActionConfirmYes and ActionTextInput; with it false
  // both answer from the table's first column.
  EXPECT_EQ(MapKey("y", false, OverlayConfirmation), ActionNone);
  EXPECT_EQ(MapKey("n", false, OverlayTextInput), ActionNew);
}

}  // namespace
}  // namespace corvalith::tui
