#include "term/input.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "text/utf8.h"

namespace corvalith::term {
namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

// Modifier bits of xterm's "1 + bits" parameter.
constexpr int kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

// A control sequence that has not ended within this many bytes (its ESC
// included) is no key: it is dropped, its first bytes at once and the rest
// as it arrives. The limit counts the sequence's own bytes, never what else
// the read held, so that where the reads were cut changes nothing.
constexpr size_t kMaxSequence = 256;

using SkipPart = InputDecoder::SkipPart;

// One decoded token at the front of the buffer.
struct Token {
  size_t Len = 0;           // bytes consumed; 0 when unfinished
  bool Unfinished = false;  // the buffer ends inside the token
  bool PasteStart = false;
  // Not None: the bytes are the start of an overlong sequence, which goes
  // on in this part.
  SkipPart Overlong = SkipPart::None;
  std::optional<InputMsg> Message;  // none when the token is dropped
};

Token Incomplete() { return Token{0, true, false, SkipPart::None, {}}; }
Token Drop(size_t len) { return Token{len, false, false, SkipPart::None, {}}; }
Token Emit(size_t len, std::optional<InputMsg> msg) {
  return Token{len, false, false, SkipPart::None, std::move(msg)};
}
Token Overlong(size_t len, SkipPart part) { return Token{len, false, false, part, {}}; }

bool IsParameterByte(char c) { return c >= 0x30 && c <= 0x3f; }
bool IsIntermediateByte(char c) { return c >= 0x20 && c <= 0x2f; }
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7e; }

KeyMsg Key(std::string name, std::string text = "") {
  return KeyMsg{std::move(name), std::move(text)};
}

std::string WithMods(int mods, const std::string& base) {
  std::string name;
  if (mods & kMeta) name += "meta+";
  if (mods & kAlt) name += "alt+";
  if (mods & kCtrl) name += "ctrl+";
  if (mods & kShift) name += "shift+";
  return name + base;
}

std::string EncodeUtf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

// The text a single byte types: the character for printable ASCII.
std::string ByteText(unsigned char c) {
  return (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : std::string();
}

// Keeps only the valid UTF-8 of `s`.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII go over whole.
    size_t ascii = i;
    while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
    if (ascii > i) {
      out.append(s.substr(i, ascii - i));
      i = ascii;
      continue;
    }
    char32_t cp = 0;
    const int len = text::DecodeUtf8(s.substr(i), cp);
    if (len <= 0) {
      ++i;
      continue;
    }
    out.append(s.substr(i, static_cast<size_t>(len)));
    i += static_cast<size_t>(len);
  }
  return out;
}

MouseMsg Mouse(int b, int x, int y, bool release) {
  MouseMsg m;
  m.X = std::max(0, x);
  m.Y = std::max(0, y);
  m.Shift = (b & 4) != 0;
  m.Alt = (b & 8) != 0;
  m.Ctrl = (b & 16) != 0;
  const int low = b & 3;
  const bool motion = (b & 32) != 0;
  if (b & 64) {
    if (!(b & 128))
      m.Button = static_cast<MouseButton>(static_cast<int>(MouseButton::WheelUp) + low);
    m.Action = MouseAction::Press;  // wheels send no release
    return m;
  }
  if (b & 128) {
    m.Button = low == 0   ? MouseButton::Backward
               : low == 1 ? MouseButton::Forward
                          : MouseButton::None;
  } else {
    constexpr std::array<MouseButton, 4> kButtons = {MouseButton::Left, MouseButton::Middle,
                                                     MouseButton::Right, MouseButton::None};
    m.Button = kButtons[static_cast<size_t>(low)];
  }
  m.Action = release ? MouseAction::Release : motion ? MouseAction::Motion : MouseAction::Press;
  return m;
}

// Names of "CSI n ~" keys (VT220, xterm, rxvt and tmux numbering).
std::optional<std::string> TildeKeyName(int code) {
  struct Entry {
    int Code;
    const char* Name;
  };
  static constexpr Entry kKeys[] = {
      {1, "home"}, {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"}, {6, "pgdown"},
      {7, "home"}, {8, "end"},    {11, "f1"},    {12, "f2"},  {13, "f3"},  {14, "f4"},
      {15, "f5"},  {17, "f6"},    {18, "f7"},    {19, "f8"},  {20, "f9"},  {21, "f10"},
      {23, "f11"}, {24, "f12"},   {25, "f13"},   {26, "f14"}, {28, "f15"}, {29, "f16"},
      {31, "f17"}, {32, "f18"},   {33, "f19"},   {34, "f20"},
  };
  for (const auto& e : kKeys) {
    if (e.Code == code) return std::string(e.Name);
  }
  return std::nullopt;
}

// A key reported by code point and modifiers ("CSI code;m u" and
// "CSI 27;m;code ~"), named as its legacy form would be.
std::optional<InputMsg> ExtendedKey(int code, int mods) {
  std::string base;
  if (code == 9)
    base = "tab";
  else if (code == 13)
    base = "enter";
  else if (code == 27)
    base = "esc";
  else if (code == 127 || code == 8)
    base = "backspace";
  else if (code < 0x20)
    base = ByteKeyName(static_cast<unsigned char>(code));
  else if (code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
           (code >= 0xe000 && code <= 0xf8ff))
    return {};  // invalid, or a private-use functional key
  else
    base = EncodeUtf8(static_cast<char32_t>(code));
  const bool printable = code >= 0x20 && code != 127;
  return Key(WithMods(mods, base), (printable && mods == 0) ? base : "");
}

struct Csi {
  char Prefix = 0;  // '<', '=', '>' or '?' when the parameters start with one
  std::vector<int> Params;
  bool Intermediates = false;
  char Final = 0;
};

Csi ParseCsi(std::string_view params, bool intermediates, char final) {
  Csi csi;
  csi.Intermediates = intermediates;
  csi.Final = final;
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') {
    csi.Prefix = params[0];
    params.remove_prefix(1);
  }
  if (params.empty()) return csi;
  int value = 0;
  bool sub = false;  // inside a ':' sub-parameter, which is ignored
  for (char c : params) {
    if (c == ';') {
      csi.Params.push_back(value);
      value = 0;
      sub = false;
    } else if (c == ':') {
      sub = true;
    } else if (c >= '0' && c <= '9' && !sub) {
      value = std::min(value * 10 + (c - '0'), 1 << 24);
    }
  }
  csi.Params.push_back(value);
  return csi;
}

// The modifier bits of parameter `i` ("1 + bits"); 0 when absent.
int ModsAt(const Csi& csi, size_t i) {
  if (i >= csi.Params.size() || csi.Params[i] < 1) return 0;
  return (csi.Params[i] - 1) & 15;
}

std::optional<InputMsg> InterpretCsi(const Csi& csi) {
  if (csi.Prefix == '<') {
    if ((csi.Final != 'M' && csi.Final != 'm') || csi.Params.size() != 3) return {};
    return Mouse(csi.Params[0], csi.Params[1] - 1, csi.Params[2] - 1, csi.Final == 'm');
  }
  if (csi.Prefix != 0 || csi.Intermediates) return {};  // terminal replies
  const size_t n = csi.Params.size();
  static constexpr std::string_view kLetters = "ABCDHFPQRS";
  static constexpr std::array<const char*, 10> kLetterNames = {
      "up", "down", "right", "left", "home", "end", "f1", "f2", "f3", "f4"};
  if (const size_t k = kLetters.find(csi.Final); k != std::string_view::npos) {
    if (n == 0 || (n == 1 && csi.Params[0] <= 1)) return Key(kLetterNames[k]);
    if (n == 2 && csi.Params[0] == 1) return Key(WithMods(ModsAt(csi, 1), kLetterNames[k]));
    return {};  // e.g. a cursor position report
  }
  static constexpr std::string_view kRxvtShift = "abcd";
  if (const size_t k = kRxvtShift.find(csi.Final); k != std::string_view::npos && n == 0) {
    return Key(WithMods(kShift, kLetterNames[k]));
  }
  switch (csi.Final) {
    case 'Z':
      return Key(WithMods(ModsAt(csi, 1) | kShift, "tab"));
    case '~':
    case '^':
    case '$': {
      if (n == 0) return {};
      if (csi.Params[0] == 27 && n == 3) return ExtendedKey(csi.Params[2], ModsAt(csi, 1));
      const auto base = TildeKeyName(csi.Params[0]);
      if (!base) return {};
      int mods = ModsAt(csi, 1);
      if (csi.Final == '^') mods |= kCtrl;
      if (csi.Final == '$') mods |= kShift;
      return Key(WithMods(mods, *base));
    }
    case 'u':
      if (n == 0) return {};
      return ExtendedKey(csi.Params[0], ModsAt(csi, 1));
    case 'I':
    case 'O':
      // Focus reports (mode 1004).
      if (n == 0) return FocusMsg{csi.Final == 'I'};
      return {};
    default:
      return {};  // everything unknown
  }
}

Token DecodeUtf8Key(std::string_view s, size_t offset, bool alt, bool eof) {
  char32_t cp = 0;
  const int len = text::DecodeUtf8(s.substr(offset), cp);
  if (len == text::kTruncatedUtf8) return eof ? Drop(s.size()) : Incomplete();
  if (len <= 0 || (cp >= 0x80 && cp < 0xa0)) return Drop(offset + 1);
  std::string ch(s.substr(offset, static_cast<size_t>(len)));
  return Emit(offset + static_cast<size_t>(len), Key(alt ? "alt+" + ch : ch, ch));
}

// "ESC [" at the front of `s`.
Token DecodeCsi(std::string_view s, bool eof) {
  const size_t n = s.size();
  auto unfinished = [&]() {
    return !eof ? Incomplete() : n == 2 ? Emit(2, Key("alt+[", "[")) : Drop(n);
  };
  if (n == 2) return unfinished();
  if (s[2] == 'M') {  // legacy mouse report: three raw bytes follow
    if (n < 6) return unfinished();
    const auto b = static_cast<unsigned char>(s[3]), x = static_cast<unsigned char>(s[4]),
               y = static_cast<unsigned char>(s[5]);
    const int button = b - 32;
    const bool release = (button & 3) == 3 && !(button & (32 | 64));
    return Emit(6, Mouse(button, x - 33, y - 33, release));
  }
  if (s[2] == '[') {  // Linux console F1-F5
    if (n == 3) return unfinished();
    static constexpr const char* kConsoleKeys[] = {"f1", "f2", "f3", "f4", "f5"};
    if (s[3] >= 'A' && s[3] <= 'E') return Emit(4, Key(kConsoleKeys[s[3] - 'A']));
    return Drop(3);
  }
  const bool privateParams = s[2] >= '<' && s[2] <= '?';
  size_t i = 2;
  while (i < n && i < kMaxSequence && IsParameterByte(s[i])) ++i;
  if (i == kMaxSequence) {
    return Overlong(i, privateParams ? SkipPart::PrivateParameters : SkipPart::Parameters);
  }
  const size_t paramsEnd = i;
  // rxvt ends shifted editing keys with '$', an intermediate byte elsewhere.
  if (i < n && s[i] == '$' && !privateParams) {
    return Emit(i + 1, InterpretCsi(ParseCsi(s.substr(2, paramsEnd - 2), false, '$')));
  }
  while (i < n && i < kMaxSequence && IsIntermediateByte(s[i])) ++i;
  if (i == kMaxSequence) return Overlong(i, SkipPart::Intermediates);
  if (i >= n) return unfinished();
  if (!IsFinalByte(s[i])) return Drop(i);  // malformed: drop up to the stray byte
  const std::string_view params = s.substr(2, paramsEnd - 2);
  if (params == "200" && s[i] == '~' && i == paramsEnd)
    return Token{i + 1, false, true, SkipPart::None, {}};
  return Emit(i + 1, InterpretCsi(ParseCsi(params, i > paramsEnd, s[i])));
}

// "ESC O" at the front of `s`.
Token DecodeSs3(std::string_view s, bool eof) {
  if (s.size() == 2) return eof ? Emit(2, Key("alt+O", "O")) : Incomplete();
  const char c = s[2];
  static constexpr std::string_view kLetters = "ABCDHFPQRS";
  static constexpr std::array<const char*, 10> kNames = {"up",  "down", "right", "left", "home",
                                                         "end", "f1",   "f2",    "f3",   "f4"};
  if (const size_t k = kLetters.find(c); k != std::string_view::npos)
    return Emit(3, Key(kNames[k]));
  if (c >= 'a' && c <= 'd')
    return Emit(3, Key(WithMods(kCtrl, kNames[static_cast<size_t>(c - 'a')])));
  if (c == 'M') return Emit(3, Key("enter"));
  // Keypad in application mode: j..y are * + , - . / 0..9, X is =.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (c >= 'j' && c <= 'y') {
    const std::string ch(1, kKeypad[static_cast<size_t>(c - 'j')]);
    return Emit(3, Key(ch, ch));
  }
  if (c == 'X') return Emit(3, Key("=", "="));
  return Drop(3);
}

std::string AddAlt(const std::string& name) {
  return name.rfind("meta+", 0) == 0 ? "meta+alt+" + name.substr(5) : "alt+" + name;
}

// ESC at the front of `s`.
Token DecodeEscape(std::string_view s, bool eof) {
  if (s.size() == 1) return eof ? Emit(1, Key("esc")) : Incomplete();
  const auto c1 = static_cast<unsigned char>(s[1]);
  if (c1 == '[') return DecodeCsi(s, eof);
  if (c1 == 'O') return DecodeSs3(s, eof);
  if (c1 == 0x1b) {
    // ESC ESC: either Alt+Esc, or Alt with a key that sends a sequence.
    if (s.size() == 2) return eof ? Emit(2, Key("alt+esc")) : Incomplete();
    if (s[2] == '[' || s[2] == 'O') {
      Token inner = DecodeEscape(s.substr(1), eof);
      if (inner.Unfinished) return inner;
      if (inner.Overlong != SkipPart::None) return Overlong(inner.Len + 1, inner.Overlong);
      if (auto* key = inner.Message ? std::get_if<KeyMsg>(&*inner.Message) : nullptr) {
        if (inner.Len == 2 && (key->Name == "alt+[" || key->Name == "alt+O")) {
          return Emit(2, Key("alt+esc"));  // the inner sequence never finished
        }
        key->Name = AddAlt(key->Name);
        key->Text.clear();
      } else if (auto* mouse = inner.Message ? std::get_if<MouseMsg>(&*inner.Message) : nullptr) {
        mouse->Alt = true;
      } else if (inner.Message) {
        // No key is pressed with a focus report: the first ESC is the Esc
        // key, and the report follows on its own.
        return Emit(1, Key("esc"));
      }
      inner.Len += 1;
      return inner;
    }
    return Emit(2, Key("alt+esc"));
  }
  if (c1 >= 0x80) {
    Token t = DecodeUtf8Key(s, 1, true, eof);
    if (t.Unfinished || t.Message.has_value()) return t;
    return Emit(1, Key("esc"));  // not a character: the ESC stands alone
  }
  return Emit(2, Key(AddAlt(ByteKeyName(c1)), ByteText(c1)));
}

Token Next(std::string_view s, bool eof) {
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == kEsc) return DecodeEscape(s, eof);
  if (c < 0x80) return Emit(1, Key(ByteKeyName(c), ByteText(c)));
  return DecodeUtf8Key(s, 0, false, eof);
}

}  // namespace

std::string ByteKeyName(unsigned char c) {
  switch (c) {
    case 0x00:
      return "ctrl+@";
    case 0x09:
      return "tab";
    case 0x0d:
      return "enter";
    case 0x1b:
      return "esc";
    case 0x1c:
      return "ctrl+\\";
    case 0x1d:
      return "ctrl+]";
    case 0x1e:
      return "ctrl+^";
    case 0x1f:
      return "ctrl+_";
    case 0x7f:
      return "backspace";
    default:
      break;
  }
  if (c < 0x20) return std::string("ctrl+") + static_cast<char>('a' + c - 1);
  return std::string(1, static_cast<char>(c));
}

std::vector<InputMsg> InputDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  std::vector<InputMsg> out;
  Decode(false, out);
  return out;
}

std::vector<InputMsg> InputDecoder::Flush() {
  std::vector<InputMsg> out;
  Decode(true, out);
  return out;
}

void InputDecoder::Reset() {
  buf_.clear();
  start_ = 0;
  inPaste_ = false;
  skipping_ = SkipPart::None;
  paste_.clear();
}

// The rest of an overlong sequence ends as a sequence of ordinary length
// would: parameter bytes, then intermediate bytes, then the final byte,
// which goes with it; any other byte ends it and counts by itself.
bool InputDecoder::Skip(bool eof) {
  while (start_ < buf_.size()) {
    const char c = buf_[start_];
    if (skipping_ != SkipPart::Intermediates) {
      if (IsParameterByte(c)) {
        ++start_;
        continue;
      }
      if (c == '$' && skipping_ == SkipPart::Parameters) {  // rxvt's final '$'
        ++start_;
        skipping_ = SkipPart::None;
        return true;
      }
    }
    if (IsIntermediateByte(c)) {
      skipping_ = SkipPart::Intermediates;
      ++start_;
      continue;
    }
    if (IsFinalByte(c)) ++start_;
    skipping_ = SkipPart::None;
    return true;
  }
  if (eof) skipping_ = SkipPart::None;
  return skipping_ == SkipPart::None;
}

// A paste ends at its end marker when that begins within its first
// kMaxPaste bytes, and after exactly kMaxPaste bytes otherwise; the bytes
// after the cut are keys again. Either way the cut depends on the bytes
// alone, not on how they were read.
bool InputDecoder::DecodePaste(bool eof, std::vector<InputMsg>& out) {
  const std::string_view held = std::string_view(buf_).substr(start_);
  const size_t room = kMaxPaste - paste_.size();
  const size_t end = held.find(kPasteEnd);
  bool done = end != std::string_view::npos && end < room;
  if (done) {
    paste_.append(held.substr(0, end));
    start_ += end + kPasteEnd.size();
  } else {
    // Keep a tail that may be the start of the end marker.
    size_t keep = 0;
    for (size_t k = std::min(held.size(), kPasteEnd.size() - 1); k > 0; --k) {
      if (kPasteEnd.substr(0, k) == held.substr(held.size() - k)) {
        keep = k;
        break;
      }
    }
    if (eof) keep = 0;
    const size_t take = std::min(room, held.size() - keep);
    paste_.append(held.substr(0, take));
    start_ += take;
    done = eof || paste_.size() >= kMaxPaste;
  }
  if (!done) return false;
  std::string text = ValidUtf8(paste_);
  out.push_back(Key("[" + text + "]", text));
  paste_.clear();
  inPaste_ = false;
  return true;
}

void InputDecoder::Decode(bool eof, std::vector<InputMsg>& out) {
  while (true) {
    if (inPaste_) {
      if (!DecodePaste(eof, out)) break;
      continue;
    }
    if (skipping_ != SkipPart::None) {
      if (!Skip(eof)) break;
      continue;
    }
    if (start_ >= buf_.size()) break;
    Token t = Next(std::string_view(buf_).substr(start_), eof);
    if (t.Unfinished) break;
    start_ += t.Len;
    if (t.Overlong != SkipPart::None) {
      skipping_ = t.Overlong;
    } else if (t.PasteStart) {
      inPaste_ = true;
      paste_.clear();
    } else if (t.Message) {
      out.push_back(std::move(*t.Message));
    }
  }
  if (start_ >= buf_.size()) {
    buf_.clear();
    start_ = 0;
  } else if (start_ > 4096) {
    buf_.erase(0, start_);
    start_ = 0;
  }
}

}  // namespace corvalith::term
