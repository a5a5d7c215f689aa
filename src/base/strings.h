// Small text helpers shared by the adapters that read program output.
#pragma once

#include <string_view>

namespace corvalith {

// The characters that count as white space around program output: blanks,
// tabs, line breaks, vertical tabs and form feeds.
inline constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

// `text` without white space at its end.
inline std::string_view TrimTrailingSpace(std::string_view text) {
  size_t last = text.find_last_not_of(kWhiteSpace);
  return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// `text` without white space at either end.
inline std::string_view TrimSpace(std::string_view text) {
  text = TrimTrailingSpace(text);
  size_t first = text.find_first_not_of(kWhiteSpace);
  return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

// Calls `f` with each line of `text` (split at '\n', without it); a final
// line feed ends the last line and starts no empty one.
template <class F>
void ForEachLine(std::string_view text, F f) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

}  // namespace corvalith
