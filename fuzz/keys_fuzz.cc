// The key and mouse decoder must not depend on how the terminal's bytes are
// cut into reads: the input fed whole must give the same messages as the
// input fed one byte at a time, cut in two at a point the input chooses, in
// small pieces of varying sizes, and in pieces of up to a few hundred bytes
// (longer than the longest sequence the decoder holds, so that cuts fall
// on both sides of its length limit); and nothing may stay held after
// Flush.
//
// Input layout: the first byte seeds the cuts; the rest is what the
// terminal sent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "term/input.h"
#include "term/program.h"

namespace {

using corvalith::term::InputDecoder;
using corvalith::term::InputMsg;
using corvalith::term::KeyMsg;
using corvalith::term::MouseMsg;

// `s` with every byte outside printable ASCII (and the backslash) written
// as \xHH, so that a failure prints what differed.
std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One line per message, with every field, so that two runs compare as text.
std::string Describe(const std::vector<InputMsg>& messages) {
  std::string out;
  for (const InputMsg& msg : messages) {
    if (const auto* key = std::get_if<KeyMsg>(&msg)) {
      out += "key name=" + Printable(key->Name) + " text=" + Printable(key->Text);
    } else if (const auto* focus = std::get_if<corvalith::term::FocusMsg>(&msg)) {
      out += focus->Focused ? "focus in" : "focus out";
    } else {
      const auto& mouse = std::get<MouseMsg>(msg);
      out += "mouse " + std::to_string(mouse.X) + " " + std::to_string(mouse.Y) + " " +
             std::to_string(static_cast<int>(mouse.Button)) + " " +
             std::to_string(static_cast<int>(mouse.Action)) + " " + std::to_string(mouse.Shift) +
             std::to_string(mouse.Alt) + std::to_string(mouse.Ctrl);
    }
    out += '\n';
  }
  return out;
}

// Feeds `input` in pieces of the given sizes (the last piece takes the
// rest), then flushes.
std::string DecodeInPieces(std::string_view input, const std::vector<std::size_t>& sizes) {
  InputDecoder decoder;
  std::vector<InputMsg> messages;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    if (at >= input.size()) break;
    std::vector<InputMsg> got = decoder.Feed(input.substr(at, size));
    messages.insert(messages.end(), got.begin(), got.end());
    at += size;
  }
  if (at < input.size()) {
    std::vector<InputMsg> got = decoder.Feed(input.substr(at));
    messages.insert(messages.end(), got.begin(), got.end());
  }
  std::vector<InputMsg> rest = decoder.Flush();
  messages.insert(messages.end(), rest.begin(), rest.end());
  if (decoder.Pending() || decoder.InPaste()) {
    std::fprintf(stderr, "decoder still holds bytes after Flush\n");
    std::abort();
  }
  return Describe(messages);
}

void ExpectSame(std::string_view input, const std::string& whole, const std::string& split,
                const char* how) {
  if (whole == split) return;
  std::fprintf(stderr,
               "fed %s, the decoder gave other messages than fed whole.\n--- input\n%s\n"
               "--- whole\n%s--- %s\n%s",
               how, Printable(input).c_str(), whole.c_str(), how, split.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string whole = DecodeInPieces(input, {});

  ExpectSame(input, whole, DecodeInPieces(input, std::vector<std::size_t>(input.size(), 1)),
             "one byte at a time");

  // A small generator seeded by the first byte.
  std::uint32_t state = seed * 2654435761u + 1;
  auto next = [&state]() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };

  if (input.size() > 1) {
    const std::size_t cut = 1 + next() % (input.size() - 1);
    const std::string how = "cut in two at byte " + std::to_string(cut);
    ExpectSame(input, whole, DecodeInPieces(input, {cut}), how.c_str());
  }

  // Piece sizes from 0 to `largest` (empty Feeds included).
  auto pieces = [&](std::uint32_t largest) {
    std::vector<std::size_t> sizes;
    for (std::size_t covered = 0; covered < input.size(); covered += sizes.back()) {
      sizes.push_back(next() % (largest + 1));
    }
    return sizes;
  };
  ExpectSame(input, whole, DecodeInPieces(input, pieces(15)), "in pieces of up to 15 bytes");
  ExpectSame(input, whole, DecodeInPieces(input, pieces(300)), "in pieces of up to 300 bytes");
  return 0;
}
