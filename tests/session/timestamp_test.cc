#include "session/timestamp.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "exec/local_host.h"
#include "session/host_clock.h"

namespace corvalith::session {
namespace {

constexpr std::int64_t kUnixEpoch = 62135596800;  // 1970-01-01T00:00:00Z

TEST(TimestampTest, ZeroValueIsFirstSecondOfYearOne) {
  EXPECT_EQ(Timestamp{}.Format(), "0001-01-01T00:00:00Z");
  auto parsed = Timestamp::Parse("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, Timestamp{});
}

TEST(TimestampTest, FormatsFractionAndOffset) {
  struct Case {
    Timestamp Ts;
    std::string Text;
  };
  const Case cases[] = {
      {{kUnixEpoch, 0, 0}, "1970-01-01T00:00:00Z"},
      {{kUnixEpoch, 500'000'000, 0}, "1970-01-01T00:00:00.5Z"},
      {{kUnixEpoch, 1, 0}, "1970-01-01T00:00:00.000000001Z"},
      {{kUnixEpoch, 123'456'780, 0}, "1970-01-01T00:00:00.12345678Z"},
      {{kUnixEpoch, 0, 3600}, "1970-01-01T01:00:00+01:00"},
      {{kUnixEpoch, 0, 5 * 3600 + 1800}, "1970-01-01T05:30:00+05:30"},
      {{kUnixEpoch, 0, -8 * 3600}, "1969-12-31T16:00:00-08:00"},
      {{kUnixEpoch, 0, -(9 * 3600 + 30 * 60)}, "1969-12-31T14:30:00-09:30"},
      // 2026-12-21T10:15:00Z is 20808 days and 36900 s after the Unix epoch.
      {{kUnixEpoch + 20808LL * 86400 + 36900, 0, 3600}, "2026-12-21T11:15:00+01:00"},
      // Leap day, end of century rules.
      {{kUnixEpoch + 11016LL * 86400, 0, 0}, "2000-02-29T00:00:00Z"},
      {{kUnixEpoch + 2932896LL * 86400 + 86399, 999'999'999, 0}, "9999-12-31T23:59:59.999999999Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.Ts.Format(), c.Text);
    auto parsed = Timestamp::Parse(c.Text);
    ASSERT_TRUE(parsed) << c.Text;
    EXPECT_EQ(*parsed, c.Ts) << c.Text;
  }
}

TEST(TimestampTest, ParsesAnyFractionLengthAndOffset) {
  struct Case {
    const char* Text;
    std::int32_t Nanos;
    std::int32_t Offset;
    const char* Formatted;
  };
  const Case cases[] = {
      {"2024-03-01T12:00:00.1+00:00", 100'000'000, 0, "2024-03-01T12:00:00.1Z"},
      {"2024-03-01T12:00:00.100000000Z", 100'000'000, 0, "2024-03-01T12:00:00.1Z"},
      {"2024-03-01T12:00:00.0Z", 0, 0, "2024-03-01T12:00:00Z"},
      {"2024-03-01T12:00:00.1234567891234Z", 123'456'789, 0, "2024-03-01T12:00:00.123456789Z"},
      {"2024-03-01T12:00:00-00:01", 0, -60, "2024-03-01T12:00:00-00:01"},
      {"2024-03-01T12:00:00+23:59", 0, 86340, "2024-03-01T12:00:00+23:59"},
  };
  for (const Case& c : cases) {
    auto parsed = Timestamp::Parse(c.Text);
    ASSERT_TRUE(parsed) << c.Text;
    EXPECT_EQ(parsed->Nanos, c.Nanos) << c.Text;
    EXPECT_EQ(parsed->OffsetSeconds, c.Offset) << c.Text;
    EXPECT_EQ(parsed->Format(), c.Formatted) << c.Text;
  }
  // The same instant in two zones: equal seconds, different offsets.
  auto a = Timestamp::Parse("2024-03-01T12:00:00+01:00");
  auto b = Timestamp::Parse("2024-03-01T11:00:00Z");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->Seconds, b->Seconds);
  EXPECT_NE(*a, *b);
}

TEST(TimestampTest, RejectsWhatIsNotRfc3339) {
  const char* bad[] = {
      "",
      "2024-03-01",
      "2024-03-01T12:00:00",        // no zone
      "2024-03-01 12:00:00Z",       // blank for T
      "2024-03-01t12:00:00Z",       // lower-case t
      "2024-03-01T12:00:00z",       // lower-case z
      "2024-3-01T12:00:00Z",        // short month
      "24-03-01T12:00:00Z",         // short year
      "2024-00-01T12:00:00Z",       // month 0
      "2024-13-01T12:00:00Z",       // month 13
      "2024-02-30T12:00:00Z",       // no such day
      "2023-02-29T12:00:00Z",       // not a leap year
      "1900-02-29T12:00:00Z",       // century, not a leap year
      "2024-04-31T12:00:00Z",       // April has 30 days
      "2024-03-00T12:00:00Z",       // day 0
      "2024-03-01T24:00:00Z",       // hour 24
      "2024-03-01T12:60:00Z",       // minute 60
      "2024-03-01T12:00:60Z",       // leap second
      "2024-03-01T12:00:00.Z",      // dot without digits
      "2024-03-01T12:00:00,5Z",     // comma
      "2024-03-01T12:00:00+0100",   // offset without colon
      "2024-03-01T12:00:00+01",     // short offset
      "2024-03-01T12:00:00+24:00",  // offset hour 24
      "2024-03-01T12:00:00+01:60",  // offset minute 60
      "2024-03-01T12:00:00ZZ",      // trailing text
      "2024-03-01T12:00:00Z ",      // trailing blank
      " 2024-03-01T12:00:00Z",      // leading blank
      "+2024-03-01T12:00:00Z",      // sign
      "2024-03-01T12:00:00.5.5Z",   // two fractions
      "2024-03-01T1a:00:00Z",       // letter
  };
  for (const char* text : bad) EXPECT_FALSE(Timestamp::Parse(text)) << text;
}

TEST(TimestampTest, YearZeroAndRangeCheck) {
  auto zero = Timestamp::Parse("0000-01-01T00:00:00Z");
  ASSERT_TRUE(zero);
  EXPECT_LT(zero->Seconds, 0);
  EXPECT_EQ(zero->Format(), "0000-01-01T00:00:00Z");
  EXPECT_TRUE(zero->InRfc3339Range());
  // Year 1 in -01:00 is year 0 in UTC but year 1 in its own zone.
  auto early = Timestamp::Parse("0001-01-01T00:00:00+01:00");
  ASSERT_TRUE(early);
  EXPECT_EQ(early->Format(), "0001-01-01T00:00:00+01:00");

  EXPECT_TRUE(Timestamp{}.InRfc3339Range());
  EXPECT_FALSE((Timestamp{-400LL * 366 * 86400, 0, 0}).InRfc3339Range());
  EXPECT_FALSE((Timestamp{kUnixEpoch + 2932897LL * 86400, 0, 0}).InRfc3339Range());  // 10000
  EXPECT_FALSE((Timestamp{kUnixEpoch, 0, 24 * 3600}).InRfc3339Range());
}

TEST(TimestampTest, BasicUtcForm) {
  Timestamp ts{kUnixEpoch + 20808LL * 86400 + 36900, 123, 3600};
  EXPECT_EQ(ts.FormatBasicUtc(), "20261221T101500Z");
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST(TimestampTest, FromUnixCountsFromTheEpoch) {
  EXPECT_EQ(Timestamp::FromUnix(0, 0, 0), (Timestamp{kUnixEpoch, 0, 0}));
  EXPECT_EQ(Timestamp::FromUnix(1797848100, 5, 3600).Format(),
            "2026-12-21T11:15:00.000000005+01:00");
  EXPECT_EQ(Timestamp::FromUnix(-1, 0, 0).Format(), "1969-12-31T23:59:59Z");
}

// What a record is stamped with: this machine's clock, read through its
// host, with the local zone's offset.
TEST(TimestampTest, NowCarriesNanosecondsAndTheLocalOffset) {
  struct Case {
    const char* Zone;
    std::int32_t Offset;
  };
  // Zones without daylight saving time, so the offset is known all year.
  const Case cases[] = {{"UTC0", 0}, {"IST-5:30", 19800}, {"PST8", -28800}};
  exec::LocalHost host;
  for (const Case& c : cases) {
    ScopedTimeZone tz(c.Zone);
    Timestamp now = NowOn(host.Time());
    EXPECT_EQ(now.OffsetSeconds, c.Offset) << c.Zone;
    EXPECT_GE(now.Nanos, 0);
    EXPECT_LT(now.Nanos, 1'000'000'000);
    EXPECT_GT(now.Seconds, kUnixEpoch + 20000LL * 86400);  // after 2024
    auto reparsed = Timestamp::Parse(now.Format());
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(*reparsed, now);
  }
}

TEST(TimestampTest, NowHasSubSecondPrecision) {
  // Of a handful of readings at least one has a non-zero fraction (a clock
  // of whole seconds would give none).
  bool fraction = false;
  exec::LocalHost host;
  for (int i = 0; i < 5 && !fraction; ++i) fraction = NowOn(host.Time()).Nanos != 0;
  EXPECT_TRUE(fraction);
}

}  // namespace
}  // namespace corvalith::session
