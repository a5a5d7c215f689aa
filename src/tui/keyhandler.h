// The key map: turns the name of a pressed key into the action it stands
// for, which depends on whether a dialog is shown and of which kind. Pure:
// no state, no effect; the application carries the action out.
#pragma once

#include <string_view>

#include "tui/overlay.h"

namespace corvalith::tui {

enum KeyAction : int {
  ActionNone = 0,
  ActionNew = 1,
  ActionKill = 2,
  ActionOpen = 3,
  ActionPush = 4,
  ActionCheckout = 5,
  ActionResume = 6,
  ActionSwitchTab = 7,
  ActionHelp = 8,
  ActionQuit = 9,
  ActionNavigateUp = 10,
  ActionNavigateDown = 11,
  ActionConfirmYes = 12,
  ActionConfirmNo = 13,
  ActionCancel = 14,
  ActionScrollUp = 15,
  ActionScrollDown = 16,
  ActionTextInput = 17,
  ActionBackspace = 18,
};

// Key names are compared as whole byte strings, case included ("D" is not
// "d"). With no dialog shown the main table applies; with one shown, the
// dialog table, then for the name dialog any one-byte printable character
// (space to tilde) is typed. `overlayType` is only looked at when
// `overlayActive`.
KeyAction MapKey(std::string_view key, bool overlayActive, OverlayType overlayType);

}  // namespace corvalith::tui
