// The decoding rules of the state document, as a table of small documents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "session/state_codec.h"

namespace corvalith::session {
namespace {

using Check = std::function<void(const std::vector<Instance>&)>;

// One row of a table. Rows that must fail give only the document and false; Count and Verify are
// read only when decoding should succeed.
struct Case {
  std::string Doc;
  bool Ok;
  size_t Count = 0;
  Check Verify = nullptr;
};

// Wraps one record's members in a document with one element.
std::string One(const std::string& members) { return "{\"instances\":[{" + members + "}]}"; }

// The wanted text is captured by value because the check runs later, after this function's
// argument is gone. at(0) needs a record, so the row's Count must be at least 1.
Check Title(std::string want) {
  return [want](const std::vector<Instance>& list) { EXPECT_EQ(list.at(0).Title, want); };
}
// Compares the whole list of titles, so order and number matter as well as content.
Check Titles(std::vector<std::string> want) {
  return [want](const std::vector<Instance>& list) {
    std::vector<std::string> got;
    for (const auto& inst : list) got.push_back(inst.Title);
    EXPECT_EQ(got, want);
  };
}
Check Done(std::int64_t want) {
  return [want](const std::vector<Instance>& list) { EXPECT_EQ(list.at(0).TasksDone, want); };
}
// Serves both for an empty record and for one whose created_at is null or absent: in each case the
// members keep their defaults, including the year 1 time.
Check IsZeroRecord() {
  return [](const std::vector<Instance>& list) {
    const Instance& i = list.at(0);
    EXPECT_EQ(i.Title, "");
    EXPECT_EQ(i.Status, Status::Loading);
    EXPECT_EQ(i.CreatedAt, Timestamp{});
    EXPECT_EQ(i.TasksTotal, 0);
    EXPECT_EQ(i.CurrentTask, "");
  };
}

// Decodes each document and compares the outcome with its row. A row expected to fail must also
// carry a non-empty error message.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Adds the document to any failure in this iteration, since the line number alone would be the
    // same for every row.
    SCOPED_TRACE("document: " + c.Doc);
    auto got = DecodeState(c.Doc);
    if (!c.Ok) {
      EXPECT_FALSE(got) << "loaded " << (got ? got->size() : 0) << " records";
      if (!got) {
        EXPECT_FALSE(got.error().Message().empty());
      }
      continue;
    }
    // Leaves this function on failure, so the remaining rows of this table are not tried, but the
    // calling test goes on.
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(got->size(), c.Count);
    // Runs the check only when the count is right, so that a short list is reported as a wrong
    // size and does not make at(0) throw.
    if (c.Verify && got->size() == c.Count) c.Verify(*got);
  }
}

// A null document, an empty object and a missing or null list all load as no records, but empty or
// blank text is an error. Whitespace may surround the value; a second value, a comment, a trailing
// comma or a byte order mark may not.
TEST(DecodeStateTest, TopLevel) {
  RunCases({
      {"{\"instances\":[]}", true, 0},
      {"{\n  \"instances\": []\n}", true, 0},
      {" \t\r\n{\"instances\":[]} \t\r\n", true, 0},
      {"null", true, 0},
      {"  null\n", true, 0},
      {"{}", true, 0},
      {"{\"instances\":null}", true, 0},
      {"{\"other\":[{\"title\":\"x\"}]}", true, 0},
      {"", false},
      {"   \n", false},
      {"[]", false},
      {"[{\"title\":\"x\"}]", false},
      {"\"instances\"", false},
      {"1", false},
      {"true", false},
      {"{\"instances\":[]} x", false},
      {"{\"instances\":[]}{}", false},
      {"{\"instances\":[]}null", false},
      {"{\"instances\":[],}", false},
      {"{\"instances\":[]", false},
      {"{'instances':[]}", false},
      {"{/* c */\"instances\":[]}", false},
      {"\xEF\xBB\xBF{\"instances\":[]}", false},  // byte order mark
      {"{\"instances\":[]}\xFF", false},          // stray byte outside a string
  });
}

// A null element is dropped while an empty object becomes a default record, so null, a, null, b
// gives two records. A repeated list key replaces the earlier list instead of adding to it, and a
// later null empties it.
TEST(DecodeStateTest, InstancesList) {
  RunCases({
      {"{\"instances\":{}}", false},
      {"{\"instances\":\"a\"}", false},
      {"{\"instances\":1}", false},
      {"{\"instances\":true}", false},
      {"{\"instances\":[1]}", false},
      {"{\"instances\":[\"a\"]}", false},
      {"{\"instances\":[[]]}", false},
      {"{\"instances\":[{}]}", true, 1, IsZeroRecord()},
      {"{\"instances\":[null]}", true, 0},
      {"{\"instances\":[null,{\"title\":\"a\"},null,{\"title\":\"b\"}]}", true, 2,
       Titles({"a", "b"})},
      {"{\"INSTANCES\":[{\"title\":\"a\"}]}", true, 1, Title("a")},
      // The later of two keys wins, whatever their case.
      {"{\"instances\":[{\"title\":\"a\"}],\"Instances\":[{\"title\":\"b\"},{\"title\":\"c\"}]}",
       true, 2, Titles({"b", "c"})},
      {"{\"instances\":[{\"title\":\"a\"}],\"instances\":null}", true, 0},
      {"{\"instances\":null,\"instances\":[{\"title\":\"a\"}]}", true, 1, Title("a")},
      // Unknown keys are skipped with everything inside them.
      {"{\"comment\":{\"instances\":[1,2]},\"instances\":[{\"title\":\"t\"}],"
       "\"extra\":[{\"instances\":5},[null]]}",
       true, 1, Title("t")},
  });
}

// Keys match without regard to case, and the last match in the document wins even if an earlier
// one was spelled exactly. Unlike for the list, a later null changes nothing: title "a" followed
// by title null stays "a". The Kelvin sign folds to k, so that key counts as tasks_done; the long
// s folds to s, which turns the two title lookalikes into stitle and tissle, so they are skipped
// as unknown.
TEST(DecodeStateTest, RecordKeys) {
  RunCases({
      {One("\"Title\":\"a\""), true, 1, Title("a")},
      {One("\"TITLE\":\"a\""), true, 1, Title("a")},
      {One("\"TITLE\":\"a\",\"title\":\"b\""), true, 1, Title("b")},
      {One("\"title\":\"b\",\"TiTlE\":\"a\""), true, 1, Title("a")},
      {One("\"title\":\"a\",\"title\":null"), true, 1, Title("a")},
      {One("\"title\":null"), true, 1, Title("")},
      {One("\"comment\":\"x\",\"title\":\"t\",\"nested\":{\"title\":\"no\",\"a\":[{}]}"), true, 1,
       Title("t")},
      {One("\"titles\":\"x\""), true, 1, Title("")},
      {One("\"title \":\"x\""), true, 1, Title("")},
      {One("\"tasks_done\":4,\"TASKS_DONE\":5"), true, 1, Done(5)},
      // Letters whose case folding is an ASCII letter: Kelvin sign, long s.
      {One("\"tas\xE2\x84\xAAs_done\":6"), true, 1, Done(6)},
      {One("\"TITLE\":\"a\",\"\xC5\xBFtitle\":\"b\""), true, 1, Title("a")},
      {One("\"ti\xC5\xBF\xC5\xBFle\":\"b\""), true, 1, Title("")},
      {One("\"title\":\"a\\u003cb\\u003e\""), true, 1, Title("a<b>")},
      {One("\"title\":\"\\u00e9\\ud83d\\ude00\""), true, 1, Title("\xC3\xA9\xF0\x9F\x98\x80")},
      {One("\"title\":\"a\xFF"
           "b\""),
       true, 1,
       Title("a\xEF\xBF\xBD"
             "b")},
      {One("\"title\":\"\xC0\x80\""), true, 1, Title("\xEF\xBF\xBD\xEF\xBF\xBD")},
  });
}

TEST(DecodeStateTest, TextFields) {
  // created_at is also written as a string but is left out, because it must hold a valid time and
  // so would refuse "v".
  const char* keys[] = {"title",        "frontier_path", "worktree_path",
                        "tmux_session", "program",       "current_task"};
  for (const char* key : keys) {
    // Quoted key and colon; each row appends only the value. No conversion takes place: a number
    // or boolean in a text field fails the document.
    const std::string k = std::string("\"") + key + "\":";
    RunCases({
        {One(k + "\"v\""), true, 1},
        {One(k + "null"), true, 1},
        {One(k + "{}"), false},
        {One(k + "[]"), false},
        {One(k + "[\"v\"]"), false},
        {One(k + "1"), false},
        {One(k + "true"), false},
    });
  }
}

TEST(DecodeStateTest, IntegerFields) {
  const char* keys[] = {"status", "tasks_done", "tasks_total", "current_tier"};
  for (const char* key : keys) {
    // The limits are those of a signed 64-bit integer, for status too. 18446744073709551616 is 2
    // to the power 64 and would wrap to 0 if overflow went unnoticed. Spelling decides, not value:
    // 1.0 and 1E0 are refused although they are whole, and 01 and +1 are not JSON numbers.
    const std::string k = std::string("\"") + key + "\":";
    RunCases({
        {One(k + "2"), true, 1},
        {One(k + "0"), true, 1},
        {One(k + "-0"), true, 1},
        {One(k + "-3"), true, 1},
        {One(k + "null"), true, 1},
        {One(k + "9223372036854775807"), true, 1},
        {One(k + "-9223372036854775808"), true, 1},
        {One(k + "9223372036854775808"), false},
        {One(k + "18446744073709551615"), false},
        {One(k + "18446744073709551616"), false},
        {One(k + "-9223372036854775809"), false},
        {One(k + "1.0"), false},
        {One(k + "1.5"), false},
        {One(k + "1e2"), false},
        {One(k + "1E0"), false},
        {One(k + "-0.0"), false},
        {One(k + "\"1\""), false},
        {One(k + "true"), false},
        {One(k + "[1]"), false},
        {One(k + "{}"), false},
        {One(k + "01"), false},
        {One(k + "+1"), false},
    });
  }
  // The rows above check only that a record came back, so this reads the values themselves, with
  // both limits in place and -0 giving plain 0.
  auto got =
      DecodeState(One("\"status\":3,\"tasks_done\":9223372036854775807,"
                      "\"tasks_total\":-9223372036854775808,\"current_tier\":-0"));
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].Status, Status::Paused);
  EXPECT_EQ((*got)[0].TasksDone, INT64_MAX);
  EXPECT_EQ((*got)[0].TasksTotal, INT64_MIN);
  EXPECT_EQ((*got)[0].CurrentTier, 0);
}

// Null or a missing key leaves the default time, but an empty string is an error. The date must
// exist, so 30 February fails, and a zone is required. More than nine fraction digits are
// accepted. A number is refused even where it could be read as seconds.
TEST(DecodeStateTest, CreatedAt) {
  const std::string k = "\"created_at\":";
  RunCases({
      {One(k + "\"2024-03-01T12:00:00Z\""), true, 1},
      {One(k + "\"2024-03-01T12:00:00.123456789123-11:45\""), true, 1},
      {One(k + "null"), true, 1, IsZeroRecord()},
      {One(""), true, 1, IsZeroRecord()},
      {One(k + "\"\""), false},
      {One(k + "\"yesterday\""), false},
      {One(k + "\"2024-02-30T12:00:00Z\""), false},
      {One(k + "\"2024-03-01T12:00:00\""), false},
      {One(k + "0"), false},
      {One(k + "1709294400"), false},
      {One(k + "{}"), false},
      {One(k + "[\"2024-03-01T12:00:00Z\"]"), false},
      {One(k + "true"), false},
  });
  auto got = DecodeState(One(k + "\"2024-03-01T12:00:00.25+05:30\""));
  ASSERT_TRUE(got);
  // Formatting gives back the original text, so the fraction and the offset are kept and the time
  // is not converted to UTC.
  EXPECT_EQ((*got)[0].CreatedAt.Format(), "2024-03-01T12:00:00.25+05:30");
}

TEST(DecodeStateTest, DeeplyNestedUnknownValueIsSkipped) {
  // Deep enough that skipping with one nested call per bracket could exhaust the stack.
  const int depth = 100000;
  // The nesting appears once beside the list and once inside a record, because unknown keys are
  // skipped at both levels. The list comes after the first one, so reading must resume at the
  // right place.
  std::string doc = "{\"deep\":" + std::string(depth, '[') + std::string(depth, ']') +
                    ",\"instances\":[{\"title\":\"t\",\"x\":" + std::string(depth, '[') +
                    std::string(depth, ']') + "}]}";
  auto got = DecodeState(doc);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Title, "t");
}

TEST(DecodeStateTest, WrongKindAnywhereFailsTheWholeList) {
  // The bad value is in the last record: no partial list comes back.
  auto got = DecodeState("{\"instances\":[{\"title\":\"a\"},{\"title\":\"b\",\"status\":\"1\"}]}");
  ASSERT_FALSE(got);
  // The message gives the path to the bad value, with records counted from zero, so index 1 is the
  // second record.
  EXPECT_NE(got.error().Message().find("instances[1].status"), std::string::npos)
      << got.error().Message();
}

}  // namespace
}  // namespace corvalith::session
