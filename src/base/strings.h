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

}  // namespace corvalith
