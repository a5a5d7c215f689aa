// Overlay: the monitor's one modal dialog (name a new instance, confirm a
// kill, show the keys). While a dialog is open its View is the whole
// screen: the dialog box in the middle of a blank area of the terminal's
// size. The fields are public; the application edits InputValue as keys
// arrive. Used on the interface's event loop only; no locking.
#pragma once

#include <memory>
#include <string>

#include "style/color.h"

namespace corvalith::tui {

enum OverlayType : int {
  OverlayNone = 0,
  OverlayTextInput = 1,
  OverlayConfirmation = 2,
  OverlayHelp = 3,
  // A message too long for the hint bar (a failed creation, say): its title,
  // the text, and how to close it.
  OverlayMessage = 4,
};

class Overlay {
 public:
  OverlayType Active = OverlayNone;
  std::string Title;
  std::string Message;
  std::string InputValue;
  int Width = 0;  // of the area the dialog is centred in: the terminal
  int Height = 0;

  // Opens dialog `type` with the title and message and an empty input.
  void Show(OverlayType type, std::string title, std::string message);
  // Closes the dialog and empties the texts; the size stays.
  void Hide();
  bool IsActive() const { return Active != OverlayNone; }
  void SetSize(int width, int height) {
    Width = width;
    Height = height;
  }

  // "" when no dialog is open; otherwise the dialog box (at most 62 cells
  // wide, OverlayStyle) centred in a blank Width x Height area. A box taller
  // or wider than the area is not cut.
  std::string View(style::Profile profile) const;
};

// A new overlay: no dialog open, every field empty or zero.
std::shared_ptr<Overlay> NewOverlay();

}  // namespace corvalith::tui
