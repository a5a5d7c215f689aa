#include "tui/outside_text.h"

#include <algorithm>

#include "term/text.h"

namespace corvalith::tui {

namespace {

constexpr char kEsc = '\x1b';
// An escape sequence longer than this counts as broken: its ESC is left out
// and the rest read as text, so that one unterminated sequence cannot make
// the whole input be scanned for its end.
constexpr std::size_t kMaxEscape = 4096;
// Bytes read per cell kept, at most, by the bounded forms (escape sequences
// and left-out bytes take no cells).
constexpr std::size_t kBytesPerCell = 64;

enum class Keep { Line, Lines, Sgr };

// ESC [ digits, ';' and ':' only, then 'm': colours and attributes, nothing
// that changes a mode of the terminal.
bool IsSgr(std::string_view seq) {
  if (seq.size() < 3 || seq[1] != '[' || seq.back() != 'm') return false;
  return std::all_of(seq.begin() + 2, seq.end() - 1,
                     [](char c) { return (c >= '0' && c <= '9') || c == ';' || c == ':'; });
}

std::string Clean(std::string_view text, Keep keep, std::size_t maxCells) {
  std::string out;
  std::size_t cells = 0;
  std::size_t end = text.size();
  if (maxCells != kNoLimit) {
    const std::size_t budget = maxCells > (kNoLimit - kMaxEscape) / kBytesPerCell
                                   ? kNoLimit
                                   : maxCells * kBytesPerCell + kMaxEscape;
    end = std::min(end, budget);
  }
  out.reserve(std::min<std::size_t>(end, 1 << 16));
  std::size_t i = 0;
  while (i < end && cells < maxCells) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++cells;
      ++i;
      continue;
    }
    if (c == kEsc) {
      const std::size_t len = term::EscapeLength(text.substr(i, kMaxEscape));
      if (len == 0) {
        ++i;  // broken or unterminated: only the ESC goes
        continue;
      }
      if (keep == Keep::Sgr && IsSgr(text.substr(i, len))) out.append(text.substr(i, len));
      i += len;
      continue;
    }
    if (c == '\n' || c == '\t') {
      if (keep != Keep::Line) out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    }
    char32_t cp = 0;
    const int len = term::DecodeUtf8(text.substr(i), cp);
    if (len <= 0) {
      ++i;  // not UTF-8
      continue;
    }
    const auto size = static_cast<std::size_t>(len);
    if (cp >= 0x80 && cp < 0xa0) {
      i += size;  // C1 controls
      continue;
    }
    const auto width = static_cast<std::size_t>(term::CharWidth(cp));
    if (cells + width > maxCells) break;
    out.append(text.substr(i, size));
    cells += width;
    i += size;
  }
  return out;
}

}  // namespace

std::string PlainLine(std::string_view text, std::size_t maxCells) {
  return Clean(text, Keep::Line, maxCells);
}

std::string PlainText(std::string_view text, std::size_t maxCells) {
  return Clean(text, Keep::Lines, maxCells);
}

std::string KeepSgr(std::string_view text) { return Clean(text, Keep::Sgr, kNoLimit); }

std::string ShortTitle(std::string_view title) {
  std::string shown = PlainLine(title, kShortTitleCells + 1);
  if (PlainLine(shown, kShortTitleCells).size() == shown.size()) return shown;
  return PlainLine(shown, kShortTitleCells - 1) + "…";
}

}  // namespace corvalith::tui
