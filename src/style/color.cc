/*
 * Turns colours into hexadecimal text and into terminal colour parameters at the depth a Profile
 * allows. DetectProfile fetches three environment values through the caller's function and
 * ProfileFromEnv decides between them. AppendColorParams then writes a Color as its three
 * components or, through Ansi256Index, as one palette index. No state is kept between calls.
 */
#include "style/color.h"

namespace corvalith::style {

namespace detail {
void InvalidColorLiteral() {}
}  // namespace detail

namespace {

constexpr int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

// The limits are midpoints between neighbouring cube levels: 47 is nearer 0, 48 nearer 95. From
// 115 on the levels lie 40 apart, so 154 gives 119 / 40 = 2 and 155 gives 3.
int CubeStep(int v) {
  if (v < 48) return 0;
  if (v < 115) return 1;
  return (v - 35) / 40;
}

int DistSq(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

bool IsSetAndNonEmpty(const char* v) { return v != nullptr && *v != '\0'; }

// Appends `v` (0..999) in decimal.
void AppendDecimal(std::string& out, int v) {
  if (v >= 100) out += static_cast<char>('0' + v / 100);
  if (v >= 10) out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

std::string Color::String() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out = "#";
  for (std::uint8_t v : {R, G, B}) {
    out += kDigits[v >> 4];
    out += kDigits[v & 0xF];
  }
  return out;
}

Expected<Color> ParseColor(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') {
    return Fail(Error("invalid colour \"" + std::string(hex) + "\": want #RRGGBB"));
  }
  int v[6] = {};
  for (std::size_t i = 0; i < 6; ++i) {
    v[i] = detail::HexDigit(hex[i + 1]);
    if (v[i] < 0) {
      return Fail(Error("invalid colour \"" + std::string(hex) + "\": want #RRGGBB"));
    }
  }
  return Color{static_cast<std::uint8_t>(v[0] * 16 + v[1]),
               static_cast<std::uint8_t>(v[2] * 16 + v[3]),
               static_cast<std::uint8_t>(v[4] * 16 + v[5])};
}

Profile ProfileFromEnv(const char* colorterm, const char* term, const char* noColor) {
  // Tested before COLORTERM, so NO_COLOR wins even on a terminal that announces truecolor.
  if (IsSetAndNonEmpty(noColor)) return Profile::NoColor;
  if (term != nullptr && std::string_view(term) == "dumb") return Profile::NoColor;
  if (colorterm != nullptr) {
    std::string_view ct(colorterm);
    if (ct == "truecolor" || ct == "24bit") return Profile::TrueColor;
  }
  return Profile::ANSI256;
}

Profile DetectProfile(
    const std::function<std::optional<std::string>(const std::string&)>& variable) {
  const std::optional<std::string> colorterm = variable("COLORTERM");
  const std::optional<std::string> term = variable("TERM");
  const std::optional<std::string> noColor = variable("NO_COLOR");
  // Takes the optional by reference: the returned pointer aims into the caller's local, which must
  // live until ProfileFromEnv returns.
  auto text = [](const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
  };
  return ProfileFromEnv(text(colorterm), text(term), text(noColor));
}

int Ansi256Index(Color c) {
  const int r = c.R, g = c.G, b = c.B;
  const int qr = CubeStep(r), qg = CubeStep(g), qb = CubeStep(b);
  const int cr = kCubeLevels[qr], cg = kCubeLevels[qg], cb = kCubeLevels[qb];
  const int cube = 16 + 36 * qr + 6 * qg + qb;
  if (cr == r && cg == g && cb == b) return cube;

  const int avg = (r + g + b) / 3;
  // The ramp ends at 238, step 23. Without the upper clamp an average of 243 would give step 24
  // and index 256, outside the palette.
  const int greyIdx = avg > 238 ? 23 : (avg < 3 ? 0 : (avg - 3) / 10);
  const int grey = 8 + 10 * greyIdx;
  // A tie goes to the cube. For 128,128,128 the cube offers 135 (distance 147) and the ramp
  // exactly 128 at step 12, so the result is 244.
  if (DistSq(grey, grey, grey, r, g, b) < DistSq(cr, cg, cb, r, g, b)) return 232 + greyIdx;
  return cube;
}

void AppendColorParams(std::string& out, Color c, bool background, Profile profile) {
  // Returns before the separator is written, so NoColor leaves no stray ";" behind other
  // parameters.
  if (profile == Profile::NoColor) return;
  if (!out.empty()) out += ';';
  out += background ? '4' : '3';
  out += '8';
  if (profile == Profile::TrueColor) {
    out += ";2";
    for (int v : {c.R, c.G, c.B}) {
      out += ';';
      AppendDecimal(out, v);
    }
  } else {
    out += ";5;";
    AppendDecimal(out, Ansi256Index(c));
  }
}

std::string ColorParams(Color c, bool background, Profile profile) {
  std::string out;
  AppendColorParams(out, c, background, profile);
  return out;
}

}  // namespace corvalith::style
