/*
 * Maps a key name to an action through one of two chains of comparisons, chosen by whether a
 * dialog is shown. The first match returns, so the order of the lines matters in the dialog chain,
 * where some keys depend on the dialog's kind.
 */
#include "tui/keyhandler.h"

namespace corvalith::tui {

namespace {

// Letters differ by case: "k" moves the selection while "K" scrolls, and "d" does nothing though
// "D" kills.
KeyAction MapMainKey(std::string_view key) {
  if (key == "n") return ActionNew;
  if (key == "D") return ActionKill;
  if (key == "enter" || key == "o") return ActionOpen;
  if (key == "p") return ActionPush;
  if (key == "c") return ActionCheckout;
  if (key == "r") return ActionResume;
  if (key == "tab") return ActionSwitchTab;
  if (key == "?") return ActionHelp;
  if (key == "q" || key == "ctrl+c") return ActionQuit;
  if (key == "down" || key == "j") return ActionNavigateDown;
  if (key == "up" || key == "k") return ActionNavigateUp;
  if (key == "shift+up" || key == "K") return ActionScrollUp;
  if (key == "shift+down" || key == "J") return ActionScrollDown;
  return ActionNone;
}

KeyAction MapDialogKey(std::string_view key, OverlayType type) {
  const bool confirm = type == OverlayConfirmation;
  const bool input = type == OverlayTextInput;
  // Enter confirms in every kind of dialog, so it is tested before the keys that depend on the
  // kind.
  if (key == "enter") return ActionConfirmYes;
  if (key == "y" && confirm) return ActionConfirmYes;
  if (key == "y" && input) return ActionTextInput;
  if (key == "n" && confirm) return ActionConfirmNo;
  if (key == "n" && input) return ActionTextInput;
  if (key == "esc" || key == "ctrl+c") return ActionCancel;
  if (key == "backspace" && input) return ActionBackspace;
  if (key == "down" || key == "j") return ActionNavigateDown;
  if (key == "up" || key == "k") return ActionNavigateUp;
  if (key == "?" && type == OverlayHelp) return ActionHelp;

  // Longer names such as "tab" fail the size test and are not typed. The cast makes a byte like
  // 0xC3 count as 195, above the range, rather than as a negative number.
  if (input && key.size() == 1) {
    const auto c = static_cast<unsigned char>(key[0]);
    if (c >= 32 && c <= 126) return ActionTextInput;
  }
  return ActionNone;
}

}  // namespace

KeyAction MapKey(std::string_view key, bool overlayActive, OverlayType overlayType) {
  // Main keys have no meaning of their own behind a dialog: "q" there gives ActionNone unless the
  // dialog takes text, where it is typed.
  return overlayActive ? MapDialogKey(key, overlayType) : MapMainKey(key);
}

}  // namespace corvalith::tui
