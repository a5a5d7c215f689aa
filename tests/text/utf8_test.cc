/*
 * Checks DecodeUtf8 on one table of byte strings: valid characters at the edges of each length,
 * characters cut short, and bytes that can never be UTF-8. The return value is the number of bytes
 * read or one of two failure codes, and the code point comes back through the second argument.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::text {
namespace {

TEST(Utf8Test, DecodesByRfc3629) {
  struct Case {
    std::string Bytes;
    int Length;
    char32_t Cp;
  };
  // The zero byte is built with std::string(1, '\0') because the literal "\0" would convert to an
  // empty string. A short input is only called truncated while more bytes could still complete it:
  // "\xe4\xb8" could become a character, but "\xe0\x80" is already overlong and so invalid.
  const std::vector<Case> cases = {
      {"", 0, 0},
      {"a", 1, U'a'},
      {std::string(1, '\0'), 1, 0},
      {"\x7f", 1, 0x7f},
      {"\xc2\x80", 2, 0x80},
      {"\xc3\xa9", 2, U'\u00e9'},
      {"\xdf\xbf", 2, 0x7ff},
      {"\xe0\xa0\x80", 3, 0x800},
      {"\xe4\xb8\xad", 3, U'\u4e2d'},
      {"\xed\x9f\xbf", 3, 0xd7ff},  // just below the surrogates
      {"\xee\x80\x80", 3, 0xe000},  // just above them
      {"\xef\xbf\xbf", 3, 0xffff},
      {"\xf0\x90\x80\x80", 4, 0x10000},
      {"\xf0\x9f\x98\x80", 4, U'\U0001f600'},
      {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
      // Cut short.
      {"\xc3", kTruncatedUtf8, 0},
      {"\xe4\xb8", kTruncatedUtf8, 0},
      {"\xf0\x9f\x98", kTruncatedUtf8, 0},
      // Not UTF-8.
      {"\x80", kInvalidUtf8, 0},  // stray continuation byte
      {"\xbf", kInvalidUtf8, 0},
      {"\xc0\xaf", kInvalidUtf8, 0},  // overlong
      {"\xc1\xbf", kInvalidUtf8, 0},
      {"\xe0\x80\xaf", kInvalidUtf8, 0},
      {"\xe0\x80", kInvalidUtf8, 0},  // overlong, known from the second byte
      {"\xf0\x8f\xbf\xbf", kInvalidUtf8, 0},
      {"\xed\xa0\x80", kInvalidUtf8, 0},  // surrogates
      {"\xed\xbf\xbf", kInvalidUtf8, 0},
      {"\xed\xa0", kInvalidUtf8, 0},
      {"\xf4\x90\x80\x80", kInvalidUtf8, 0},  // beyond U+10FFFF
      {"\xf5\x80\x80\x80", kInvalidUtf8, 0},
      {"\xff", kInvalidUtf8, 0},
      {"\xc3"
       "a",
       kInvalidUtf8, 0},  // bad continuation byte
      {"\xe4\xb8"
       "a",
       kInvalidUtf8, 0},
      {"\xf0\x9f\x98"
       "a",
       kInvalidUtf8, 0},
  };
  for (const Case& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(DecodeUtf8(c.Bytes, cp), c.Length) << ::testing::PrintToString(c.Bytes);
    // The code point is compared only after a success. For the other rows, the empty input
    // included, the 0 in Cp is a filler and promises nothing about cp.
    if (c.Length > 0) {
      EXPECT_EQ(cp, c.Cp) << ::testing::PrintToString(c.Bytes);
    }
  }
}

}  // namespace
}  // namespace corvalith::text
