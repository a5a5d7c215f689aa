// The key and mouse decoder must not depend on how the terminal's bytes are
// cut into reads: the input fed whole, fed one byte at a time and fed in
// pieces of varying sizes must give the same messages, and nothing may stay
// held after Flush.
//
// Input layout: the first byte seeds the piece sizes; the rest is what the
// terminal sent.
#include <any>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "term/input.h"
#include "term/program.h"

namespace {

using corvalith::term::InputDecoder;
using corvalith::term::KeyMsg;
using corvalith::term::MouseMsg;
using corvalith::term::Msg;

// One line per message, with every field, so that two runs compare as text.
std::string Describe(const std::vector<Msg>& messages) {
  std::string out;
  for (const Msg& msg : messages) {
    if (const auto* key = std::any_cast<KeyMsg>(&msg)) {
      out += "key ";
      out += key->Name;
      out += '\0';
      out += key->Text;
    } else if (const auto* mouse = std::any_cast<MouseMsg>(&msg)) {
      out += "mouse " + std::to_string(mouse->X) + " " + std::to_string(mouse->Y) + " " +
             std::to_string(static_cast<int>(mouse->Button)) + " " +
             std::to_string(static_cast<int>(mouse->Action)) + " " + std::to_string(mouse->Shift) +
             std::to_string(mouse->Alt) + std::to_string(mouse->Ctrl);
    } else {
      std::fprintf(stderr, "decoder yielded a message that is neither a key nor a mouse report\n");
      std::abort();
    }
    out += '\n';
  }
  return out;
}

// Feeds `input` in pieces of the given sizes (the last piece takes the
// rest), then flushes.
std::string DecodeInPieces(std::string_view input, const std::vector<std::size_t>& sizes) {
  InputDecoder decoder;
  std::vector<Msg> messages;
  std::size_t at = 0;
  for (std::size_t size : sizes) {
    if (at >= input.size()) break;
    std::vector<Msg> got = decoder.Feed(input.substr(at, size));
    messages.insert(messages.end(), got.begin(), got.end());
    at += size;
  }
  if (at < input.size()) {
    std::vector<Msg> got = decoder.Feed(input.substr(at));
    messages.insert(messages.end(), got.begin(), got.end());
  }
  std::vector<Msg> rest = decoder.Flush();
  messages.insert(messages.end(), rest.begin(), rest.end());
  if (decoder.Pending() || decoder.InPaste()) {
    std::fprintf(stderr, "decoder still holds bytes after Flush\n");
    std::abort();
  }
  return Describe(messages);
}

void ExpectSame(const std::string& whole, const std::string& split, const char* how) {
  if (whole == split) return;
  std::fprintf(stderr,
               "fed %s, the decoder gave other messages than fed whole:\n--- whole\n%s--- %s\n%s",
               how, whole.c_str(), how, split.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint32_t seed = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string whole = DecodeInPieces(input, {});

  ExpectSame(whole, DecodeInPieces(input, std::vector<std::size_t>(input.size(), 1)),
             "one byte at a time");

  // Piece sizes from 0 to 15 (an empty Feed included) drawn from a small
  // generator seeded by the first byte.
  std::vector<std::size_t> sizes;
  std::uint32_t state = seed * 2654435761u + 1;
  if (state == 0) state = 1;
  for (std::size_t covered = 0; covered < input.size();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    sizes.push_back(state % 16);
    covered += sizes.back();
  }
  ExpectSame(whole, DecodeInPieces(input, sizes), "in pieces");
  return 0;
}
