/*
 * Hands each kind of outside text to the sanitiser in a single call: the first two bound the
 * result in cells, KeepSgr passes no limit, and ShortTitle goes through Shorten.
 */
#include "tui/outside_text.h"

namespace corvalith::tui {

std::string PlainLine(std::string_view text, std::size_t maxCells) {
  return text::Sanitize(text, text::Keep::PlainLine, text::Limit::Cells(maxCells));
}

std::string PlainText(std::string_view text, std::size_t maxCells) {
  return text::Sanitize(text, text::Keep::PlainLines, text::Limit::Cells(maxCells));
}

std::string KeepSgr(std::string_view text) { return text::Sanitize(text, text::Keep::SgrLines); }

std::string ShortTitle(std::string_view title) { return text::Shorten(title, kShortTitleCells); }

}  // namespace corvalith::tui
