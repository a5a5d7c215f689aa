// The monitor's keys, listed once: the key map, the hint bar and the help
// text are all made from this one table, so they cannot disagree. Key names
// are the runtime's (term::KeyMsg::Name) and are compared as whole byte
// strings, case included ("D" is not "d").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tui/model.h"

namespace corvalith::tui {

enum class KeyAction {
  None,
  New,
  NewWithPrompt,
  Kill,
  Open,
  Push,
  Checkout,
  Resume,
  SwitchTab,
  Help,
  Quit,
  NavigateUp,
  NavigateDown,
  ConfirmYes,
  ConfirmNo,
  Cancel,  // Esc in a dialog
  Abort,   // Ctrl+C in a dialog
  ScrollUp,
  ScrollDown,
  TextInput,
  Backspace,
  PageUp,
  PageDown,
  ScrollTop,
  ScrollEnd,
  NextNeedy,    // w: the next instance that needs the user
  ToggleOrder,  // s: needs you first, or the file's order
  Answer,       // i: type an answer into the selected agent
};

// One row of the table.
struct KeyBinding {
  KeyAction Action = KeyAction::None;
  std::span<const std::string_view> Keys;  // key names as the runtime reports them
  std::string_view Hint;                   // its label on the hint bar ("" = not shown)
  std::string_view HintKey;                // the key the hint bar shows
  std::string_view HelpSection;            // its section of the help text
  std::string_view HelpKeys;  // the keys as its line of the help names them ("" = no line)
  std::string_view HelpDesc;  // what its line of the help says they do
  int HelpOrder = 0;          // its place in the help text
};

// The keys of the main screen (no dialog open). The rows with a hint come
// in the hint bar's order; the help text orders the rows by HelpOrder. A
// row may have no keys of its own (the detach key, which the attached
// program's screen handles): it then only adds a line to the help text.
std::span<const KeyBinding> MainKeys();

// The action of key `name`: with no dialog open, the main table's (None
// for a name that is not in it). With a dialog open, its own keys: Enter
// confirms; y and n answer a confirmation; Esc cancels (Cancel: at the
// prompt of a new instance, that creates it without one) and Ctrl+C
// abandons whatever the dialog was for (Abort: nothing is made); up and
// down move the selection behind any dialog, and so do j and k behind all
// but the text dialog; ? closes the help. In the text dialog (the name or
// the prompt of a new instance) Backspace and Ctrl+H erase, and every
// printable character (one character of UTF-8, j and k included) and a
// paste ("[" + text + "]") are typed.
KeyAction MapKey(std::string_view name, DialogKind dialog);

// Whether key `name` is a paste: "[" + the pasted text + "]".
bool IsPaste(std::string_view name);

// One line of the help: the keys as it names them and what they do.
struct HelpEntry {
  std::string_view Keys;
  std::string_view Desc;
};

// A section of the help: its title ("Navigation") and its lines, in order.
struct HelpSection {
  std::string_view Title;
  std::vector<HelpEntry> Entries;
};

// The help's sections, made from the table: the rows with a help line,
// ordered by HelpOrder, grouped by section in the order they first appear.
std::span<const HelpSection> HelpSections();

// The display column at which the help's descriptions start in its one
// column form: two cells of indentation and a key column of 13.
inline constexpr int kHelpDescColumn = 15;

// One line of the help: two spaces, the keys, then spaces up to display
// column `descColumn` (at least two), then the description. Keys of
// several bytes a cell (arrows) are padded by their display width.
std::string HelpLine(const HelpEntry& entry, int descColumn);

// The help dialog's body in one column, made from the table: each
// section's title with a colon, its lines with their descriptions at
// kHelpDescColumn, and a blank line between sections.
std::string HelpText();

}  // namespace corvalith::tui
