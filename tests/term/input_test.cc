#include "term/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>
#include <string_view>
#include <variant>

namespace corvalith::term {
namespace {

// One decoded message as text, for compact expectations:
// "key NAME|TEXT", "mouse BUTTON ACTION X,Y [shift] [alt] [ctrl]", or
// "focus in" / "focus out".
std::string Describe(const InputMsg& msg) {
  if (const auto* k = std::get_if<KeyMsg>(&msg)) return "key " + k->Name + "|" + k->Text;
  if (const auto* f = std::get_if<FocusMsg>(&msg)) return f->Focused ? "focus in" : "focus out";
  const auto& m = std::get<MouseMsg>(msg);
  static const char* kButtons[] = {"none",      "left",      "middle",     "right",    "wheelup",
                                   "wheeldown", "wheelleft", "wheelright", "backward", "forward"};
  static const char* kActions[] = {"press", "release", "motion"};
  std::ostringstream s;
  s << "mouse " << kButtons[static_cast<int>(m.Button)] << " "
    << kActions[static_cast<int>(m.Action)] << " " << m.X << "," << m.Y << (m.Shift ? " shift" : "")
    << (m.Alt ? " alt" : "") << (m.Ctrl ? " ctrl" : "");
  return s.str();
}

std::vector<std::string> Describe(const std::vector<InputMsg>& msgs) {
  std::vector<std::string> out;
  for (const auto& m : msgs) out.push_back(Describe(m));
  return out;
}

// Decodes `bytes` in one piece and then flushes.
std::vector<std::string> DecodeAll(const std::string& bytes) {
  InputDecoder d;
  auto msgs = d.Feed(bytes);
  auto rest = d.Flush();
  msgs.insert(msgs.end(), rest.begin(), rest.end());
  return Describe(msgs);
}

struct Case {
  std::string Bytes;
  std::vector<std::string> Want;
};

std::string Esc(const std::string& s) { return "\x1b" + s; }

const std::vector<Case>& Cases() {
  static const std::vector<Case> kCases = {
      // The names the key map relies on.
      {"a", {"key a|a"}},
      {"D", {"key D|D"}},
      {" ", {"key  | "}},
      {"?", {"key ?|?"}},
      {Esc("[A"), {"key up|"}},
      {Esc("[B"), {"key down|"}},
      {"\r", {"key enter|"}},
      {"\x7f", {"key backspace|"}},
      {"\t", {"key tab|"}},
      {"\x03", {"key ctrl+c|"}},
      {Esc("[1;2A"), {"key shift+up|"}},
      {Esc("[1;2B"), {"key shift+down|"}},
      {Esc("x"), {"key alt+x|x"}},
      // One key per character.
      {"ab", {"key a|a", "key b|b"}},
      // Enter among other keys of one read is a key of its own: only a
      // bracketed paste is a paste.
      {"x\rq", {"key x|x", "key enter|", "key q|q"}},
      {"na\rnb\r", {"key n|n", "key a|a", "key enter|", "key n|n", "key b|b", "key enter|"}},
      // Other single bytes.
      {std::string(1, '\0'), {"key ctrl+@|"}},
      {"\x08", {"key ctrl+h|"}},
      {"\n", {"key ctrl+j|"}},
      {"\x11", {"key ctrl+q|"}},
      {"\x13", {"key ctrl+s|"}},
      {"\x1a", {"key ctrl+z|"}},
      {"\x1c", {"key ctrl+\\|"}},
      {"\x1d", {"key ctrl+]|"}},
      {"\x1e", {"key ctrl+^|"}},
      {"\x1f", {"key ctrl+_|"}},
      // Alt forms.
      {Esc("\r"), {"key alt+enter|"}},
      {Esc("\x7f"), {"key alt+backspace|"}},
      {Esc("\x01"), {"key alt+ctrl+a|"}},
      {Esc("D"), {"key alt+D|D"}},
      {Esc(" "), {"key alt+ | "}},
      {Esc("\xc3\xa9"), {"key alt+\xc3\xa9|\xc3\xa9"}},
      {Esc(Esc("[A")), {"key alt+up|"}},
      {Esc("[1;3A"), {"key alt+up|"}},
      {Esc("\x1b"), {"key alt+esc|"}},
      // Cursor keys in CSI and SS3 forms, with modifiers.
      {Esc("[C"), {"key right|"}},
      {Esc("[D"), {"key left|"}},
      {Esc("OA"), {"key up|"}},
      {Esc("OB"), {"key down|"}},
      {Esc("OC"), {"key right|"}},
      {Esc("OD"), {"key left|"}},
      {Esc("[1;5C"), {"key ctrl+right|"}},
      {Esc("[1;6D"), {"key ctrl+shift+left|"}},
      {Esc("[1;8A"), {"key alt+ctrl+shift+up|"}},
      {Esc("[a"), {"key shift+up|"}},
      {Esc("Ob"), {"key ctrl+down|"}},
      {Esc("[H"), {"key home|"}},
      {Esc("[F"), {"key end|"}},
      {Esc("OH"), {"key home|"}},
      {Esc("[1~"), {"key home|"}},
      {Esc("[4~"), {"key end|"}},
      {Esc("[7~"), {"key home|"}},
      {Esc("[8~"), {"key end|"}},
      {Esc("[2~"), {"key insert|"}},
      {Esc("[3~"), {"key delete|"}},
      {Esc("[3;2~"), {"key shift+delete|"}},
      {Esc("[5~"), {"key pgup|"}},
      {Esc("[6~"), {"key pgdown|"}},
      {Esc("[5;5~"), {"key ctrl+pgup|"}},
      {Esc("[5^"), {"key ctrl+pgup|"}},
      {Esc("[6$"), {"key shift+pgdown|"}},
      {Esc("[Z"), {"key shift+tab|"}},
      {Esc(Esc("[Z")), {"key alt+shift+tab|"}},
      // Function keys.
      {Esc("OP"), {"key f1|"}},
      {Esc("OS"), {"key f4|"}},
      {Esc("[1;2P"), {"key shift+f1|"}},
      {Esc("[11~"), {"key f1|"}},
      {Esc("[[A"), {"key f1|"}},
      {Esc("[[E"), {"key f5|"}},
      {Esc("[15~"), {"key f5|"}},
      {Esc("[17~"), {"key f6|"}},
      {Esc("[21~"), {"key f10|"}},
      {Esc("[23~"), {"key f11|"}},
      {Esc("[24~"), {"key f12|"}},
      {Esc("[24;5~"), {"key ctrl+f12|"}},
      {Esc("[34~"), {"key f20|"}},
      // Keypad in application mode.
      {Esc("OM"), {"key enter|"}},
      {Esc("Op"), {"key 0|0"}},
      // Extended key reports.
      {Esc("[97;6u"), {"key ctrl+shift+a|"}},
      {Esc("[13;2u"), {"key shift+enter|"}},
      {Esc("[27;5;97~"), {"key ctrl+a|"}},
      // UTF-8 characters, one key each.
      {"\xc3\xa9", {"key \xc3\xa9|\xc3\xa9"}},
      {"\xe4\xb8\xad", {"key \xe4\xb8\xad|\xe4\xb8\xad"}},
      {"\xf0\x9f\x98\x80", {"key \xf0\x9f\x98\x80|\xf0\x9f\x98\x80"}},
      {"\xc3\xa9\xe4\xb8\xad", {"key \xc3\xa9|\xc3\xa9", "key \xe4\xb8\xad|\xe4\xb8\xad"}},
      // Invalid UTF-8 is dropped.
      {"\xff"
       "a",
       {"key a|a"}},
      {"\xc0\xaf"
       "b",
       {"key b|b"}},
      {"\xed\xa0\x80"
       "c",
       {"key c|c"}},
      // SGR mouse: zero-based cells.
      {Esc("[<0;10;5M"), {"mouse left press 9,4"}},
      {Esc("[<0;10;5m"), {"mouse left release 9,4"}},
      {Esc("[<1;1;1M"), {"mouse middle press 0,0"}},
      {Esc("[<2;300;200M"), {"mouse right press 299,199"}},
      {Esc("[<32;7;8M"), {"mouse left motion 6,7"}},
      {Esc("[<64;3;4M"), {"mouse wheelup press 2,3"}},
      {Esc("[<65;3;4M"), {"mouse wheeldown press 2,3"}},
      {Esc("[<66;3;4M"), {"mouse wheelleft press 2,3"}},
      {Esc("[<67;3;4M"), {"mouse wheelright press 2,3"}},
      {Esc("[<128;1;2M"), {"mouse backward press 0,1"}},
      {Esc("[<129;1;2M"), {"mouse forward press 0,1"}},
      {Esc("[<4;2;2M"), {"mouse left press 1,1 shift"}},
      {Esc("[<8;2;2M"), {"mouse left press 1,1 alt"}},
      {Esc("[<16;2;2M"), {"mouse left press 1,1 ctrl"}},
      {Esc("[<52;2;2M"), {"mouse left motion 1,1 shift ctrl"}},
      {Esc("[<80;2;2M"), {"mouse wheelup press 1,1 ctrl"}},
      // Legacy mouse reports: three raw bytes.
      {Esc("[M") + " *%", {"mouse left press 9,4"}},
      {Esc("[M") + "#!!", {"mouse none release 0,0"}},
      {Esc("[M") + "`!!", {"mouse wheelup press 0,0"}},
      {Esc("[M") + std::string("\x20\xff\xff", 3), {"mouse left press 222,222"}},
      // Bracketed paste: one key, text kept raw, invalid UTF-8 dropped.
      {Esc("[200~") + "hello\r\nworld" + Esc("[201~"), {"key [hello\r\nworld]|hello\r\nworld"}},
      {Esc("[200~") + Esc("[A") + "x\xff" + Esc("[201~") + "y",
       {"key [\x1b[Ax]|\x1b[Ax", "key y|y"}},
      {Esc("[200~") + Esc("[201~"), {"key []|"}},
      // Unknown sequences and terminal replies are consumed whole and dropped.
      {Esc("[?1;2c") + "z", {"key z|z"}},
      // Focus reports are never keys; with parameters they are not focus
      // reports either. An ESC before one is the Esc key.
      {Esc("[I") + Esc("[O") + "z", {"focus in", "focus out", "key z|z"}},
      {"a" + Esc("[O") + Esc("[O") + "b", {"key a|a", "focus out", "focus out", "key b|b"}},
      {Esc(Esc("[I")), {"key esc|", "focus in"}},
      {Esc("[1I") + Esc("[2;1O") + Esc("[?1O") + "z", {"key z|z"}},
      {Esc("[12;40R") + "z", {"key z|z"}},
      {Esc("[?2026;2$y") + "z", {"key z|z"}},
      {Esc("[?1u") + "z", {"key z|z"}},
      {Esc("[99x") + "z", {"key z|z"}},
      {Esc("[1;2;3;4;5q") + "z", {"key z|z"}},
      {Esc("[9~") + "z", {"key z|z"}},
      {Esc("[201~") + "z", {"key z|z"}},
      {Esc("O~") + "z", {"key z|z"}},
      {Esc("[<0;1M") + "z", {"key z|z"}},
      {Esc("[57399u") + "z", {"key z|z"}},
  };
  return kCases;
}

TEST(InputDecoderTest, DecodesTable) {
  for (const auto& c : Cases()) {
    EXPECT_EQ(DecodeAll(c.Bytes), c.Want) << "bytes: " << ::testing::PrintToString(c.Bytes);
  }
}

TEST(InputDecoderTest, EveryControlLetter) {
  for (unsigned char c = 1; c <= 26; ++c) {
    if (c == 9 || c == 13) continue;  // tab, enter
    const std::string name = std::string("ctrl+") + static_cast<char>('a' + c - 1);
    EXPECT_EQ(DecodeAll(std::string(1, static_cast<char>(c))),
              std::vector<std::string>{"key " + name + "|"});
    EXPECT_EQ(DecodeAll(Esc(std::string(1, static_cast<char>(c)))),
              std::vector<std::string>{"key alt+" + name + "|"});
  }
}

TEST(InputDecoderTest, EveryPrintableAsciiNamesItself) {
  for (int c = 0x21; c < 0x7f; ++c) {
    const std::string s(1, static_cast<char>(c));
    EXPECT_EQ(DecodeAll(s), std::vector<std::string>{"key " + s + "|" + s});
    if (c != '[' && c != 'O') {
      EXPECT_EQ(DecodeAll(Esc(s)), std::vector<std::string>{"key alt+" + s + "|" + s});
    }
  }
}

// Every case concatenated, fed in two pieces split at every byte boundary
// and also one byte at a time, decodes to the same messages.
TEST(InputDecoderTest, SplitAtEveryBoundaryGivesSameMessages) {
  std::string all;
  std::vector<std::string> want;
  for (const auto& c : Cases()) {
    all += c.Bytes;
    want.insert(want.end(), c.Want.begin(), c.Want.end());
  }
  ASSERT_EQ(DecodeAll(all), want);
  for (size_t cut = 1; cut < all.size(); ++cut) {
    InputDecoder d;
    auto msgs = d.Feed(all.substr(0, cut));
    auto more = d.Feed(all.substr(cut));
    msgs.insert(msgs.end(), more.begin(), more.end());
    ASSERT_EQ(Describe(msgs), want) << "split at " << cut;
    ASSERT_FALSE(d.Pending());
  }
  InputDecoder d;
  std::vector<InputMsg> msgs;
  for (char c : all) {
    auto got = d.Feed(std::string(1, c));
    msgs.insert(msgs.end(), got.begin(), got.end());
  }
  EXPECT_EQ(Describe(msgs), want);
}

TEST(InputDecoderTest, LoneEscWaitsForTheDeadline) {
  InputDecoder d;
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_TRUE(d.PendingLoneEsc());
  EXPECT_EQ(Describe(d.Flush()), std::vector<std::string>{"key esc|"});
  EXPECT_FALSE(d.Pending());
  // Bytes after the flush start afresh.
  EXPECT_EQ(Describe(d.Feed("a")), std::vector<std::string>{"key a|a"});
}

TEST(InputDecoderTest, UnfinishedSequencesAtTheDeadline) {
  const std::vector<Case> cases = {
      {"\x1b", {"key esc|"}},
      {"\x1b[", {"key alt+[|["}},
      {"\x1bO", {"key alt+O|O"}},
      {"\x1b\x1b", {"key alt+esc|"}},
      {"\x1b\x1b[", {"key alt+esc|", "key [|["}},
      {"\x1b[1;", {}},
      {"\x1b[<0;12", {}},
      {"\x1b[M ", {}},
      {"\xe4\xb8", {}},
      {"a\x1b", {"key a|a", "key esc|"}},
  };
  for (const auto& c : cases) {
    InputDecoder d;
    auto msgs = d.Feed(c.Bytes);
    EXPECT_TRUE(d.Pending()) << ::testing::PrintToString(c.Bytes);
    auto rest = d.Flush();
    msgs.insert(msgs.end(), rest.begin(), rest.end());
    EXPECT_EQ(Describe(msgs), c.Want) << ::testing::PrintToString(c.Bytes);
    EXPECT_FALSE(d.Pending());
  }
}

TEST(InputDecoderTest, PasteSpansFeedsAndWaitsForItsEnd) {
  InputDecoder d;
  EXPECT_TRUE(d.Feed("\x1b[200~one ").empty());
  EXPECT_TRUE(d.InPaste());
  EXPECT_TRUE(d.Feed("two\x1b[20").empty());
  EXPECT_TRUE(d.Feed("1").empty());
  EXPECT_EQ(Describe(d.Feed("~x")), (std::vector<std::string>{"key [one two]|one two", "key x|x"}));
  EXPECT_FALSE(d.InPaste());
}

TEST(InputDecoderTest, PasteWithoutEndIsDeliveredOnFlushOrAtTheCap) {
  InputDecoder d;
  d.Feed("\x1b[200~abc\x1b[2");
  EXPECT_EQ(Describe(d.Flush()), std::vector<std::string>{"key [abc\x1b[2]|abc\x1b[2"});

  InputDecoder big;
  big.Feed("\x1b[200~");
  const std::string chunk(64 * 1024, 'x');
  size_t keys = 0;
  for (size_t fed = 0; fed < InputDecoder::kMaxPaste; fed += chunk.size())
    keys += big.Feed(chunk).size();
  EXPECT_EQ(keys, 1u);
  EXPECT_FALSE(big.InPaste());
  EXPECT_EQ(Describe(big.Feed("y")), std::vector<std::string>{"key y|y"});
}

// A control sequence that never ends is dropped as it arrives, however it
// is cut, and the keys after it come through.
TEST(InputDecoderTest, OverlongSequenceIsDropped) {
  struct Endless {
    std::string Start;  // what comes before the endless parameters
    std::string End;    // what ends them, then a key
    std::vector<std::string> Want;
  };
  const std::vector<Endless> cases = {
      {"\x1b[", "~a", {"key a|a"}},
      {"\x1b[<", "Mb", {"key b|b"}},
      {"\x1b\x1b[", "~c", {"key c|c"}},
      // Intermediate bytes go on being dropped until the final byte.
      {"\x1b[1", " $ pd", {"key d|d"}},
      // A byte that cannot be part of it ends it and counts by itself.
      {"\x1b[", "\x01", {"key ctrl+a|"}},
      {"\x1b[", "\x1b[A", {"key up|"}},
  };
  const std::string chunk(4096, '1');
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Start + "..." + c.End));
    InputDecoder d;
    std::vector<InputMsg> msgs = d.Feed(c.Start);
    for (int i = 0; i < 1024; ++i) {  // 4 MiB
      auto got = d.Feed(chunk);
      msgs.insert(msgs.end(), got.begin(), got.end());
      ASSERT_TRUE(d.Pending());
    }
    // The end itself may be cut too.
    for (char ch : c.End) {
      auto got = d.Feed(std::string(1, ch));
      msgs.insert(msgs.end(), got.begin(), got.end());
    }
    EXPECT_EQ(Describe(msgs), c.Want);
    EXPECT_FALSE(d.Pending());
  }
  // At the deadline the part held so far is dropped; what follows is new.
  InputDecoder d;
  d.Feed("\x1b[" + chunk);
  EXPECT_TRUE(d.Flush().empty());
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Describe(d.Feed("1")), std::vector<std::string>{"key 1|1"});
}

// Feeds `bytes` in pieces of the given sizes (the last piece takes what is
// left), then flushes, and says what came out.
std::vector<std::string> DecodeInPieces(const std::string& bytes, const std::vector<size_t>& sizes) {
  InputDecoder d;
  std::vector<InputMsg> msgs;
  size_t at = 0;
  auto feed = [&](size_t size) {
    auto got = d.Feed(std::string_view(bytes).substr(at, size));
    msgs.insert(msgs.end(), got.begin(), got.end());
    at += std::min(size, bytes.size() - at);
  };
  for (size_t size : sizes) {
    if (at >= bytes.size()) break;
    feed(size);
  }
  if (at < bytes.size()) feed(bytes.size() - at);
  auto rest = d.Flush();
  msgs.insert(msgs.end(), rest.begin(), rest.end());
  EXPECT_FALSE(d.Pending()) << "bytes are still held after Flush";
  return Describe(msgs);
}

// Piece sizes from 0 to `largest` (empty Feeds included) that cover `total`
// bytes, drawn from a generator with a fixed seed.
std::vector<size_t> RandomPieces(size_t total, size_t largest, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<size_t> size(0, largest);
  std::vector<size_t> sizes;
  for (size_t covered = 0; covered < total; covered += sizes.back()) sizes.push_back(size(gen));
  return sizes;
}

// Malformed and overlong control sequences end at the same byte whether
// the terminal's bytes come in one read, one byte a read or in pieces of
// any size, so the keys after them are the same too: the length limit
// counts the sequence's own bytes, and the rest of an overlong sequence is
// dropped by the rules that end a sequence of ordinary length.
TEST(InputDecoderTest, MalformedSequencesDecodeTheSameHoweverTheReadsAreCut) {
  const std::string ones(300, '1');
  const std::vector<Case> cases = {
      // A parameter byte after an intermediate byte ends the sequence and
      // is a key of its own; so at every length around the limit.
      {Esc("[") + std::string(200, '1') + " 1q", {"key 1|1", "key q|q"}},
      {Esc("[") + std::string(253, '1') + " 1q", {"key 1|1", "key q|q"}},
      {Esc("[") + std::string(254, '1') + " 1q", {"key 1|1", "key q|q"}},
      {Esc("[") + std::string(255, '1') + " 1q", {"key 1|1", "key q|q"}},
      {Esc("[") + ones + " 1q", {"key 1|1", "key q|q"}},
      {Esc(Esc("[")) + ones + " 1q", {"key 1|1", "key q|q"}},
      {Esc("[") + std::string(300, ' ') + "1q", {"key 1|1", "key q|q"}},
      // rxvt's '$' ends an overlong sequence too, except a private one,
      // where it is an intermediate byte.
      {Esc("[") + ones + "$q", {"key q|q"}},
      {Esc("[?") + ones + "$ pq", {"key q|q"}},
      // A key with overlong parameters is no key.
      {Esc("[") + std::string(300, '0') + "1Aq", {"key q|q"}},
      {Esc("[") + ones + "\rq", {"key enter|", "key q|q"}},
      {Esc("[") + ones + Esc("[A") + "q", {"key up|", "key q|q"}},
      {Esc("[") + ones + "\xc3\xa9", {"key \xc3\xa9|\xc3\xa9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("bytes: " + ::testing::PrintToString(c.Bytes));
    EXPECT_EQ(DecodeInPieces(c.Bytes, {}), c.Want) << "fed in one piece";
    EXPECT_EQ(DecodeInPieces(c.Bytes, std::vector<size_t>(c.Bytes.size(), 1)), c.Want)
        << "fed one byte at a time";
    for (size_t cut = 1; cut < c.Bytes.size(); ++cut) {
      ASSERT_EQ(DecodeInPieces(c.Bytes, {cut}), c.Want) << "fed in two pieces cut at " << cut;
    }
    for (unsigned seed = 1; seed <= 20; ++seed) {
      ASSERT_EQ(DecodeInPieces(c.Bytes, RandomPieces(c.Bytes.size(), 300, seed)), c.Want)
          << "fed in random pieces, seed " << seed;
    }
  }
}

// A paste longer than the cap is cut after exactly kMaxPaste bytes however
// it was read, and what follows is keys again; an end marker that begins
// before the cap ends it there.
TEST(InputDecoderTest, PasteCapCutsAtTheSameByteHoweverTheReadsAreCut) {
  const std::string start = Esc("[200~"), end = Esc("[201~");
  const std::string full(InputDecoder::kMaxPaste, 'x');
  const std::string overlong = "key [" + full + "]|" + full;
  struct PasteCase {
    std::string Bytes;
    std::vector<std::string> Want;
  };
  const std::vector<PasteCase> cases = {
      {start + full + "y" + end + "z", {overlong, "key y|y", "key z|z"}},
      {start + full + end + "z", {overlong, "key z|z"}},
      {start + full.substr(1) + end + "z",
       {"key [" + full.substr(1) + "]|" + full.substr(1), "key z|z"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const PasteCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    auto same = [&](const std::vector<std::string>& got, const std::string& how) {
      ASSERT_EQ(got.size(), c.Want.size()) << how;
      for (size_t k = 0; k < got.size(); ++k) {
        // Compared without printing megabytes on a failure.
        EXPECT_TRUE(got[k] == c.Want[k]) << how << ": message " << k << " differs, "
                                         << got[k].size() << " bytes instead of "
                                         << c.Want[k].size();
      }
    };
    same(DecodeInPieces(c.Bytes, {}), "fed in one piece");
    same(DecodeInPieces(c.Bytes, {start.size() + full.size() - 3}), "cut just before the cap");
    same(DecodeInPieces(c.Bytes, {start.size() + full.size() + 1}), "cut just after the cap");
    for (unsigned seed = 1; seed <= 3; ++seed) {
      same(DecodeInPieces(c.Bytes, RandomPieces(c.Bytes.size(), 64 * 1024, seed)),
           "fed in random pieces, seed " + std::to_string(seed));
    }
  }
}

// A paste arrives as one key however its bytes are cut, its end marker
// included; every cut of a paste with line breaks, escape sequences and
// UTF-8 gives the same key.
TEST(InputDecoderTest, PasteIsOneKeyHoweverItIsCut) {
  const std::string text = "line one\r\nl\xc3\xa9ne \x1b[A two\t\xe4\xb8\xad";
  const std::string bytes = "\x1b[200~" + text + "\x1b[201~z";
  const std::vector<std::string> want = {"key [" + text + "]|" + text, "key z|z"};
  for (size_t a = 1; a < bytes.size(); ++a) {
    for (size_t b = a; b < bytes.size(); b += 3) {
      InputDecoder d;
      auto msgs = d.Feed(bytes.substr(0, a));
      auto more = d.Feed(bytes.substr(a, b - a));
      msgs.insert(msgs.end(), more.begin(), more.end());
      more = d.Feed(bytes.substr(b));
      msgs.insert(msgs.end(), more.begin(), more.end());
      ASSERT_EQ(Describe(msgs), want) << "cut at " << a << " and " << b;
    }
  }
}

TEST(InputDecoderTest, ResetDropsHeldBytes) {
  InputDecoder d;
  d.Feed("\x1b[1;");
  d.Reset();
  EXPECT_FALSE(d.Pending());
  EXPECT_EQ(Describe(d.Feed("A")), std::vector<std::string>{"key A|A"});
}

}  // namespace
}  // namespace corvalith::term
