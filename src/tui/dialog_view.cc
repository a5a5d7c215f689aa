// The monitor's one modal dialog (name a new instance and give it a
// prompt, confirm an action, show the keys, show a message too long for the
// hint bar): a bordered box at most 62 cells wide in the middle of an
// otherwise blank screen.
#include <algorithm>

#include "style/join.h"
#include "tui/keys.h"
#include "tui/outside_text.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The most of a dialog's text and title that is drawn, in cells: texts
// from outside (git's messages, titles from the state file) can be of any
// length.
constexpr std::size_t kTextCells = 2000;
constexpr std::size_t kTitleCells = 120;
// The most of the typed text that is drawn, in bytes: its end, where the
// cursor is.
constexpr std::size_t kShownInput = 1024;

// The end of `input`, from a character's start, with "…" before it when
// the start was cut.
std::string InputTail(std::string_view input) {
  if (input.size() <= kShownInput) return PlainLine(input);
  std::size_t from = input.size() - kShownInput;
  while (from < input.size() && (static_cast<unsigned char>(input[from]) & 0xc0) == 0x80) ++from;
  return "…" + PlainLine(input.substr(from));
}

// The line under the field: why the name was refused, or that it is being
// checked; empty otherwise.
std::string FieldNote(const Dialog& dialog, style::Profile profile) {
  if (dialog.Checking) return MenuDescStyle.Render("Checking the name…", profile);
  if (dialog.Reason.empty()) return "";
  return style::Style()
      .Bold()
      .Foreground(ColorWarning)
      .Render(PlainText(dialog.Reason, kTextCells), profile);
}

// The text inside the box. Every text in it may come from outside and is
// drawn plain.
std::string Content(const Dialog& dialog, style::Profile profile) {
  const std::string title = OverlayTitleStyle.Render(PlainLine(dialog.Title, kTitleCells), profile);
  const std::string text = PlainText(dialog.Text, kTextCells);
  switch (dialog.Kind) {
    case DialogKind::TextInput:
      return title + "\n\n" + text + "\n\n> " + InputTail(dialog.Input) + "█\n" +
             FieldNote(dialog, profile) + "\n" +
             MenuDescStyle.Render(dialog.Step == TextStep::Prompt
                                      ? "Enter to create · Esc for no prompt"
                                      : "Enter to confirm · Esc to cancel",
                                  profile);
    case DialogKind::Confirmation:
      return title + "\n\n" + text + "\n\n" + MenuKeyStyle.Render("y", profile) + " yes  " +
             MenuKeyStyle.Render("n", profile) + " no";
    case DialogKind::Help:
      return OverlayTitleStyle.Render("Keyboard Shortcuts", profile) + "\n\n" + HelpText() +
             "\n\n" + MenuDescStyle.Render("Press Esc or ? to close", profile);
    case DialogKind::Message:
      return title + "\n\n" + text + "\n\n" +
             MenuDescStyle.Render("Enter or Esc to close", profile);
    case DialogKind::None:
      break;
  }
  return "";
}

}  // namespace

std::string DrawDialog(const State& state, int width, int height) {
  if (state.Open.Kind == DialogKind::None) return "";
  const int boxWidth = std::min(width - 4, 60);
  const std::string box =
      OverlayStyle.Width(boxWidth).Render(Content(state.Open, state.Profile), state.Profile);
  return style::Place(width, height, box);
}

}  // namespace corvalith::tui
