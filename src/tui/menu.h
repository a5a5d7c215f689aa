// BottomMenu: the key-hint bar on the bottom line of the monitor screen,
// eight fixed hints "key desc" separated by " │ ", filled to the terminal
// width and wrapped at word boundaries when the terminal is narrower than
// the hints. Used on the interface's event loop only; no locking.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "style/color.h"

namespace corvalith::tui {

struct MenuItem {
  std::string Key;
  std::string Desc;
};

// n new, D kill, Enter open, p push, c checkout, tab switch tab, ? help,
// q quit.
std::vector<MenuItem> DefaultMenu();

// `items` as one text, each as its key in MenuKeyStyle, a space and its
// description in MenuDescStyle, joined by " │ " and rendered with MenuStyle
// at `width` (zero or less: no width). An empty list gives `width` spaces.
std::string RenderMenu(const std::vector<MenuItem>& items, int width, style::Profile profile);

// The parts with `sep` between neighbours; "" for no parts.
std::string joinMenuParts(const std::vector<std::string>& parts, std::string_view sep);

// What a one-line message on the bar reports, which sets its colour.
enum class MessageKind { Info, Success, Error };

// `text` as the one line of the bar: its first line only, cut at `width`
// cells, in bold, coloured by kind (theme colours: secondary, success,
// warning), filled to `width`.
std::string RenderMessage(std::string_view text, MessageKind kind, int width,
                          style::Profile profile);

class BottomMenu {
 public:
  BottomMenu() : items_(DefaultMenu()) {}

  void SetWidth(int width) { width_ = width; }
  int Width() const { return width_; }
  const std::vector<MenuItem>& Items() const { return items_; }

  // A message shown in place of the hints until ClearMessage.
  void SetMessage(std::string text, MessageKind kind) {
    message_ = std::move(text);
    kind_ = kind;
  }
  void ClearMessage() { message_.clear(); }
  bool HasMessage() const { return !message_.empty(); }
  const std::string& Message() const { return message_; }

  // The message when one is set, else RenderMenu of the bar's items and
  // width.
  std::string View(style::Profile profile) const {
    if (!message_.empty()) return RenderMessage(message_, kind_, width_, profile);
    return RenderMenu(items_, width_, profile);
  }

 private:
  std::vector<MenuItem> items_;
  int width_ = 0;
  std::string message_;
  MessageKind kind_ = MessageKind::Info;
};

// A new bar with the DefaultMenu hints and width 0.
std::shared_ptr<BottomMenu> NewBottomMenu();

}  // namespace corvalith::tui
