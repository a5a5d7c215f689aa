/*
 * Keeps the state of the one dialog and draws it. View asks Content for the body that matches
 * Active, puts the border and padding of OverlayStyle around it, and then places that box in the
 * Width x Height area. Show and Hide replace the texts but leave the size alone, so it carries
 * over from one dialog to the next.
 */
#include "tui/overlay.h"

#include <algorithm>

#include "style/join.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

constexpr std::string_view kHelpBody =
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
    "  q, Ctrl+C   Quit";

// Help ignores Title and Message and uses its own fixed texts; InputValue is drawn for text input
// only, with a block after it as the cursor.
std::string Content(const Overlay& o, style::Profile profile) {
  switch (o.Active) {
    case OverlayTextInput:
      return OverlayTitleStyle.Render(o.Title, profile) + "\n\n" + o.Message + "\n\n> " +
             o.InputValue + "█\n\n" +
             MenuDescStyle.Render("Enter to confirm · Esc to cancel", profile);
    case OverlayConfirmation:
      return OverlayTitleStyle.Render(o.Title, profile) + "\n\n" + o.Message + "\n\n" +
             MenuKeyStyle.Render("y", profile) + " yes  " + MenuKeyStyle.Render("n", profile) +
             " no";
    case OverlayHelp:
      return OverlayTitleStyle.Render("Keyboard Shortcuts", profile) + "\n\n" +
             std::string(kHelpBody) + "\n\n" +
             MenuDescStyle.Render("Press Esc or ? to close", profile);
    case OverlayMessage:
      return OverlayTitleStyle.Render(o.Title, profile) + "\n\n" + o.Message + "\n\n" +
             MenuDescStyle.Render("Enter or Esc to close", profile);
    case OverlayNone:
      break;
  }
  return "";
}

}  // namespace

void Overlay::Show(OverlayType type, std::string title, std::string message) {
  Active = type;
  Title = std::move(title);
  Message = std::move(message);
  // Text typed into an earlier dialog must not turn up in this one.
  InputValue.clear();
}

void Overlay::Hide() {
  Active = OverlayNone;
  Title.clear();
  Message.clear();
  InputValue.clear();
}

std::string Overlay::View(style::Profile profile) const {
  if (!IsActive()) return "";
  // An area 80 wide gives min(76, 60) = 60, one 50 wide gives 46. The border comes on top of this
  // width, which is how the box reaches 62 cells.
  const int overlayWidth = std::min(Width - 4, 60);
  const std::string box = OverlayStyle.Width(overlayWidth).Render(Content(*this, profile), profile);
  return style::Place(Width, Height, box);
}

std::shared_ptr<Overlay> NewOverlay() { return std::make_shared<Overlay>(); }

}  // namespace corvalith::tui
