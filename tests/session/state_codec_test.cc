/*
 * Pins down the exact text EncodeState writes for a list of records and checks that DecodeState
 * gets the records back from it. Most tests start from one sample record, change the fields under
 * test, encode it, and compare either the whole document or telling fragments of it; some then
 * decode that document again. String escaping is tested apart from the document, by calling
 * AppendJsonString through a small helper. The tests build their own data and share only constants
 * and helpers, so their order does not matter.
 */
#include "session/state_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvalith::session {
namespace {

// Seconds from 0001-01-01T00:00:00Z to 1970-01-01T00:00:00Z, that is 719162 days of 86400 seconds.
// Timestamp counts from year 1, so a test adds this to an ordinary Unix time.
constexpr std::int64_t kUnixEpoch = 62135596800;

// Leaves FrontierPath, the task counters, CurrentTier and CurrentTask at their defaults, so the
// golden document below also shows how empty fields are written.
Instance SampleInstance() {
  Instance inst;
  inst.Title = "auth";
  inst.WorktreePath = "/src/app-corvalith-auth";
  inst.TmuxSession = "qel_auth";
  inst.Status = Status::Running;
  inst.Program = "claude";
  // 2026-12-21T10:15:00.5Z, recorded at +01:00.
  inst.CreatedAt = Timestamp{kUnixEpoch + 20808LL * 86400 + 36900, 500'000'000, 3600};
  return inst;
}

// An empty list keeps both brackets on one line, and the document ends at the closing brace
// without a newline.
TEST(EncodeStateTest, NoInstanceIsThreeLines) {
  auto doc = EncodeState({});
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, "{\n  \"instances\": []\n}");
}

TEST(EncodeStateTest, OneInstanceIsSeventeenLines) {
  auto doc = EncodeState({SampleInstance()});
  ASSERT_TRUE(doc);
  // Compared byte for byte: key order, two-space steps and the missing final newline all count.
  // Zero and empty members are written out, not dropped. The time is printed in its own offset, so
  // 10:15 UTC appears as 11:15 with +01:00.
  const std::string golden =
      "{\n"
      "  \"instances\": [\n"
      "    {\n"
      "      \"title\": \"auth\",\n"
      "      \"frontier_path\": \"\",\n"
      "      \"worktree_path\": \"/src/app-corvalith-auth\",\n"
      "      \"tmux_session\": \"qel_auth\",\n"
      "      \"status\": 1,\n"
      "      \"program\": \"claude\",\n"
      "      \"created_at\": \"2026-12-21T11:15:00.5+01:00\",\n"
      "      \"tasks_done\": 0,\n"
      "      \"tasks_total\": 0,\n"
      "      \"current_tier\": 0,\n"
      "      \"current_task\": \"\"\n"
      "    }\n"
      "  ]\n"
      "}";
  EXPECT_EQ(*doc, golden);
}

// Where a record lives (its host and repository) is not written: the
// document is the same as without them, and a decoded record knows
// neither.
TEST(EncodeStateTest, WhereARecordLivesStaysOutOfTheFile) {
  Instance placed = SampleInstance();
  placed.Host = "build-box";
  placed.Repository = "/src/app";
  auto doc = EncodeState({placed});
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, *EncodeState({SampleInstance()}));
  EXPECT_EQ(doc->find("build-box"), std::string::npos);
  // The closing quote matters: the worktree path also begins with /src/app, so a search without it
  // would hit that value.
  EXPECT_EQ(doc->find("\"/src/app\""), std::string::npos);
  auto back = DecodeState(*doc);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Host, "");
  EXPECT_EQ((*back)[0].Repository, "");
  // Holds although only placed has a host and a repository, so equality of records must ignore
  // those two members.
  EXPECT_EQ((*back)[0], placed);
}

TEST(EncodeStateTest, SeveralInstancesAndLargeIntegers) {
  auto a = SampleInstance();
  Instance b;
  b.Title = "b";
  // No named status has this value; the number must pass through both directions untouched.
  b.Status = static_cast<Status>(-7);
  b.TasksDone = INT64_MIN;
  b.TasksTotal = INT64_MAX;
  b.CurrentTier = 12;
  b.CurrentTask = "T-1";
  auto doc = EncodeState({a, b});
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("    },\n    {\n      \"title\": \"b\",\n"), std::string::npos);
  EXPECT_NE(doc->find("\"status\": -7,"), std::string::npos);
  EXPECT_NE(doc->find("\"tasks_done\": -9223372036854775808,"), std::string::npos);
  EXPECT_NE(doc->find("\"tasks_total\": 9223372036854775807,"), std::string::npos);
  // The second record never sets CreatedAt, and a default Timestamp is the first second of year 1.
  EXPECT_NE(doc->find("\"created_at\": \"0001-01-01T00:00:00Z\","), std::string::npos);
  // The last 12 characters: no comma follows the final record.
  EXPECT_EQ(doc->substr(doc->size() - 12), "\n    }\n  ]\n}");
  auto back = DecodeState(*doc);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[1].TasksDone, INT64_MIN);
  EXPECT_EQ((*back)[1].Status, static_cast<Status>(-7));
}

TEST(EncodeStateTest, TimeOutsideRfc3339Fails) {
  auto inst = SampleInstance();
  // Day 2932896 after 1970 is 9999-12-31, so one more day is the first instant that needs a
  // five-digit year, which RFC 3339 cannot express.
  inst.CreatedAt = Timestamp{kUnixEpoch + 2932897LL * 86400, 0, 0};  // year 10000
  EXPECT_FALSE(EncodeState({inst}));
}

// The surrounding quotes come from AppendJsonString itself, so expected values include them.
std::string Quote(std::string_view text) {
  std::string out;
  AppendJsonString(out, text);
  return out;
}

TEST(JsonStringTest, Escapes) {
  struct Case {
    std::string In;
    std::string Out;
  };
  // Angle brackets and the ampersand are escaped though JSON does not require it, while the slash
  // and 0x7F stay raw. The control character row passes a length of 4 because its leading NUL
  // would otherwise end the string at once.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"\"\\/", "\"\\\"\\\\/\""},
      {"\b\f\n\r\t", "\"\\b\\f\\n\\r\\t\""},
      {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\\u2028|\\u2029\""},
      {"\xE2\x80\xA7\xE2\x80\xAA", "\"\xE2\x80\xA7\xE2\x80\xAA\""},  // neighbours stay
      {"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x9C\x93\xF0\x9F\x98\x80\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD is kept as it is
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.In), c.Out) << c.In;
}

TEST(JsonStringTest, InvalidUtf8BecomesOneReplacementPerBadByte) {
  struct Case {
    std::string In;
    std::string Out;
  };
  // The six-character escape, not the encoded character. A bad byte is thus written differently
  // from a genuine U+FFFD, which keeps its three raw bytes.
  const std::string r = "\\ufffd";
  const Case cases[] = {
      {"\xFF", r},
      {"\x80", r},          // stray continuation byte
      {"\xF5", r},          // never occurs in UTF-8
      {"a\xC3", "a" + r},   // cut short at the end
      {"\xC3(", r + "("},   // cut short by ASCII
      {"\xE2\x82", r + r},  // two bytes of a three-byte form
      {"\xE2\x82z", r + r + "z"},
      {"\xC0\x80", r + r},                        // overlong NUL
      {"\xE0\x80\xAF", r + r + r},                // overlong slash
      {"\xED\xA0\x80", r + r + r},                // surrogate U+D800
      {"\xF4\x90\x80\x80", r + r + r + r},        // above U+10FFFF
      {"\xF0\x9F\x98", r + r + r},                // four-byte form cut short
      {"ok\xFF\xC3\xA9", "ok" + r + "\xC3\xA9"},  // recovers at the next valid byte
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.In), "\"" + c.Out + "\"");
}

TEST(StateCodecTest, EscapedTextReadsBackUnchanged) {
  auto inst = SampleInstance();
  inst.Title = "<b> & \"q\" \\ \n\t\x01 \xE2\x80\xA8\xE2\x80\xA9 \xC3\xA9";
  inst.CurrentTask = "bad \xFF byte";
  auto doc = EncodeState({inst});
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find("\"title\": \"\\u003cb\\u003e \\u0026 "), std::string::npos);
  auto back = DecodeState(*doc);
  ASSERT_TRUE(back) << back.error().Message();
  ASSERT_EQ(back->size(), 1u);
  EXPECT_EQ((*back)[0].Title, inst.Title);
  // Replacement loses information: the byte FF is written as an escape and reads back as the three
  // bytes of U+FFFD, not as FF.
  EXPECT_EQ((*back)[0].CurrentTask, "bad \xEF\xBF\xBD byte");
}

TEST(StateCodecTest, RoundTripKeepsEveryField) {
  auto a = SampleInstance();
  a.FrontierPath = "docs/frontier.md";
  a.Status = Status::Ready;
  a.TasksDone = 3;
  a.TasksTotal = 7;
  a.CurrentTier = 2;
  a.CurrentTask = "T-12-a";
  // The offset is 19800 seconds, printed as +05:30, and all nine fraction digits are needed. The
  // other two records cover leading zeros in the fraction with a negative offset, and 100 ns,
  // where trailing zeros are trimmed to .0000001.
  a.CreatedAt = Timestamp{kUnixEpoch + 19000LL * 86400 + 1, 123'456'789, 5 * 3600 + 1800};
  auto b = SampleInstance();
  b.Title = "other";
  b.Status = Status::Paused;
  b.CreatedAt = Timestamp{kUnixEpoch + 19000LL * 86400, 1, -8 * 3600};
  auto c = SampleInstance();
  c.CreatedAt = Timestamp{kUnixEpoch, 100, 0};
  auto doc = EncodeState({a, b, c});
  ASSERT_TRUE(doc);
  EXPECT_NE(doc->find(".123456789+05:30\""), std::string::npos);
  EXPECT_NE(doc->find(".000000001-08:00\""), std::string::npos);
  EXPECT_NE(doc->find("1970-01-01T00:00:00.0000001Z\""), std::string::npos);
  auto back = DecodeState(*doc);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), 3u);
  const Instance want[] = {a, b, c};
  // Compared member by member so that a failure names the field that was lost.
  for (size_t i = 0; i < 3; ++i) {
    const Instance& got = (*back)[i];
    const Instance& w = want[i];
    EXPECT_EQ(got.Title, w.Title);
    EXPECT_EQ(got.FrontierPath, w.FrontierPath);
    EXPECT_EQ(got.WorktreePath, w.WorktreePath);
    EXPECT_EQ(got.TmuxSession, w.TmuxSession);
    EXPECT_EQ(got.Status, w.Status);
    EXPECT_EQ(got.Program, w.Program);
    EXPECT_EQ(got.CreatedAt, w.CreatedAt);
    EXPECT_EQ(got.TasksDone, w.TasksDone);
    EXPECT_EQ(got.TasksTotal, w.TasksTotal);
    EXPECT_EQ(got.CurrentTier, w.CurrentTier);
    EXPECT_EQ(got.CurrentTask, w.CurrentTask);
  }
  // Encoding the decoded list must give the same bytes, so loading and saving without a change
  // leaves the document as it was.
  auto again = EncodeState(*back);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *doc);
}

}  // namespace
}  // namespace corvalith::session
