// Colours and colour depth for the styling layer. A Color is a 24-bit RGB
// value; a Profile says how much colour the terminal can show, and every
// rendering function takes one, so that the caller (or a test) chooses it.
// DetectProfile asks the caller for the environment's values; everything
// here is a pure function and safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvalith::style {

namespace detail {
// Deliberately not constexpr: reaching it while evaluating Color::Hex makes
// a malformed colour literal a compile-time error.
void InvalidColorLiteral();

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

struct Color {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;

  // A colour literal "#RRGGBB", checked at compile time.
  static consteval Color Hex(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') detail::InvalidColorLiteral();
    int v[6] = {};
    for (int i = 0; i < 6; ++i) {
      v[i] = detail::HexDigit(hex[static_cast<std::size_t>(i) + 1]);
      if (v[i] < 0) detail::InvalidColorLiteral();
    }
    return Color{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
                 static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                 static_cast<std::uint8_t>(v[4] * 16 + v[5])};
  }

  // "#RRGGBB" in upper-case hexadecimal.
  std::string String() const;

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// Parses "#RRGGBB" (either case). Fails on anything else.
Expected<Color> ParseColor(std::string_view hex);

enum class Profile {
  TrueColor,  // 24-bit colour: 38;2;R;G;B and 48;2;R;G;B
  ANSI256,    // the nearest colour of the 256-colour palette: 38;5;N
  NoColor,    // no colour at all; bold and other attributes stay
};
// The number of profiles, for tables with one entry per profile.
inline constexpr std::size_t kProfileCount = 3;

// The profile for the given environment values (nullptr = variable unset):
// NO_COLOR set and non-empty, or TERM "dumb", gives NoColor; COLORTERM
// "truecolor" or "24bit" gives TrueColor; anything else ANSI256.
Profile ProfileFromEnv(const char* colorterm, const char* term, const char* noColor);

// ProfileFromEnv of the values of COLORTERM, TERM and NO_COLOR that
// `variable` gives (nullopt: not set), as the caller reads its environment.
Profile DetectProfile(
    const std::function<std::optional<std::string>(const std::string&)>& variable);

// The index (16..255) of the palette colour closest to `c`, chosen as tmux
// does: the nearest colour of the 6x6x6 cube, unless the nearest of the 24
// greys is closer.
int Ansi256Index(Color c);

// The SGR parameters that set `c` as foreground (or background) under
// `profile`, e.g. "38;2;124;58;237" or "48;5;235"; empty for NoColor.
std::string ColorParams(Color c, bool background, Profile profile);

// Appends ColorParams(c, background, profile) to `out`, preceded by ";"
// when `out` is not empty and there is something to append.
void AppendColorParams(std::string& out, Color c, bool background, Profile profile);

}  // namespace corvalith::style
