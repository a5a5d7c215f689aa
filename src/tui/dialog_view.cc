// The monitor's one modal dialog (name a new instance, confirm an action,
// show the keys, show a message too long for the hint bar): a bordered box
// at most 62 cells wide in the middle of an otherwise blank screen.
#include <algorithm>

#include "style/join.h"
#include "tui/keys.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The text inside the box.
std::string Content(const Dialog& dialog, style::Profile profile) {
  switch (dialog.Kind) {
    case DialogKind::TextInput:
      return OverlayTitleStyle.Render(dialog.Title, profile) + "\n\n" + dialog.Text + "\n\n> " +
             dialog.Input + "█\n\n" +
             MenuDescStyle.Render("Enter to confirm · Esc to cancel", profile);
    case DialogKind::Confirmation:
      return OverlayTitleStyle.Render(dialog.Title, profile) + "\n\n" + dialog.Text + "\n\n" +
             MenuKeyStyle.Render("y", profile) + " yes  " + MenuKeyStyle.Render("n", profile) +
             " no";
    case DialogKind::Help:
      return OverlayTitleStyle.Render("Keyboard Shortcuts", profile) + "\n\n" + HelpText() +
             "\n\n" + MenuDescStyle.Render("Press Esc or ? to close", profile);
    case DialogKind::Message:
      return OverlayTitleStyle.Render(dialog.Title, profile) + "\n\n" + dialog.Text + "\n\n" +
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
