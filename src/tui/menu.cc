/*
 * Turns hints and messages into the bar's styled text: hints are coloured piece by piece, joined,
 * and only then fitted to the width as a whole, so they may wrap, while a message is cut to size
 * before it is styled, so it stays on one line.
 */
#include "tui/menu.h"

#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {

std::vector<MenuItem> DefaultMenu() {
  return {
      {"n", "new"},      {"D", "kill"},         {"Enter", "open"}, {"p", "push"},
      {"c", "checkout"}, {"tab", "switch tab"}, {"?", "help"},     {"q", "quit"},
  };
}

std::string joinMenuParts(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out += parts[i];
  }
  return out;
}

std::string RenderMenu(const std::vector<MenuItem>& items, int width, style::Profile profile) {
  std::vector<std::string> parts;
  parts.reserve(items.size());
  for (const MenuItem& item : items) {
    parts.push_back(MenuKeyStyle.Render(item.Key, profile) + " " +
                    MenuDescStyle.Render(item.Desc, profile));
  }
  return MenuStyle.Width(width).Render(joinMenuParts(parts, " │ "), profile);
}

std::string RenderMessage(std::string_view text, MessageKind kind, int width,
                          style::Profile profile) {
  // Without a newline, find gives npos and substr keeps the whole text.
  std::string_view line = text.substr(0, text.find('\n'));
  style::Color colour = kind == MessageKind::Error     ? ColorWarning
                        : kind == MessageKind::Success ? ColorSuccess
                                                       : ColorSecondary;
  // One cell is kept for the leading space added below: at width 80 the text gets 79 cells, and
  // the space brings the line to 80, so the styled width has nothing to wrap. A width of zero or
  // less leaves the line uncut.
  std::string cut = width > 0 ? style::Truncate(line, width - 1) : std::string(line);
  return style::Style().Bold(true).Foreground(colour).Width(width).Render(" " + cut, profile);
}

std::shared_ptr<BottomMenu> NewBottomMenu() { return std::make_shared<BottomMenu>(); }

}  // namespace corvalith::tui
