/*
 * Converts between RFC 3339 text and a Timestamp, which counts UTC seconds from 0001-01-01 and
 * keeps nanoseconds and the zone offset beside them. Format adds the offset, splits the sum into a
 * day number and a second of the day, and turns the day into a date; Parse goes the other way and
 * subtracts the offset. The date helpers count days from 1970 instead, so kDaysYear1ToUnix must be
 * applied at each crossing between the two.
 */
#include "session/timestamp.h"

namespace corvalith::session {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr std::int64_t kDaysYear1ToUnix = 719162;
constexpr std::int64_t kSecondsYear1ToUnix = kDaysYear1ToUnix * kSecondsPerDay;

struct CivilDate {
  std::int64_t Year;
  int Month;  // 1..12
  int Day;    // 1..31
};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days-from-civil), valid for every year, year 1 and earlier included.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  // Years are counted from March, which puts the leap day last: January 2024 belongs to 2023.
  y -= m <= 2 ? 1 : 0;
  // Subtracting 399 makes the division round down for negative years: -1 gives era -1 and yoe 399,
  // so yoe stays within 0..399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  // (153 * n + 2) / 5 is the number of days before the n-th month after March: 0 for March, 31 for
  // April, 61 for May.
  const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil.
CivilDate CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing. On the last day of an era, 146096, they
  // give 145999 / 365 = 399; without the final term it would be year 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

bool IsLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// C++ division truncates toward zero, which would give times before the epoch a negative second of
// the day. Here -1 second is day -1, leaving second 86399.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// `value` must not be negative. Digits are collected lowest first and then reversed; a value wider
// than `width` is written in full.
void AppendDigits(std::string& out, std::int64_t value, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// Reads exactly `count` decimal digits at `pos`; -1 when any is not a digit.
int ReadDigits(std::string_view text, std::size_t pos, std::size_t count) {
  // The caller must have checked that the range lies inside `text`.
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Parses "±hh:mm" or "Z" into seconds east of UTC.
std::optional<std::int32_t> ParseOffset(std::string_view zone) {
  if (zone == "Z") return 0;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
    return std::nullopt;
  }
  const int hours = ReadDigits(zone, 1, 2);
  const int minutes = ReadDigits(zone, 4, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return std::nullopt;
  const std::int32_t offset = (hours * 60 + minutes) * 60;
  // "-05:30" gives (5 * 60 + 30) * 60 = 19800, returned as -19800.
  return zone[0] == '-' ? -offset : offset;
}

}  // namespace

Timestamp Timestamp::FromUnix(std::int64_t unixSeconds, std::int32_t nanos,
                              std::int32_t offsetSeconds) {
  // Unix second 0 is stored as 62135596800.
  return Timestamp{unixSeconds + kSecondsYear1ToUnix, nanos, offsetSeconds};
}

bool Timestamp::InRfc3339Range() const {
  // The year is judged in the record's own zone: 23:30 UTC on 9999-12-31 at +01:00 falls in year
  // 10000 and is refused.
  const std::int64_t days = FloorDiv(Seconds + OffsetSeconds, kSecondsPerDay);
  const std::int64_t year = CivilFromDays(days - kDaysYear1ToUnix).Year;
  return year >= 0 && year <= 9999 && OffsetSeconds > -24 * 3600 && OffsetSeconds < 24 * 3600 &&
         Nanos >= 0 && Nanos <= 999'999'999;
}

std::string Timestamp::Format() const {
  const std::int64_t local = Seconds + OffsetSeconds;
  const std::int64_t days = FloorDiv(local, kSecondsPerDay);
  const std::int64_t sod = local - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days - kDaysYear1ToUnix);

  std::string out;
  out.reserve(35);
  if (date.Year < 0) out.push_back('-');
  AppendDigits(out, date.Year < 0 ? -date.Year : date.Year, 4);
  out.push_back('-');
  AppendDigits(out, date.Month, 2);
  out.push_back('-');
  AppendDigits(out, date.Day, 2);
  out.push_back('T');
  AppendDigits(out, sod / 3600, 2);
  out.push_back(':');
  AppendDigits(out, sod / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, sod % 60, 2);

  // Nine padded digits keep the place value, so 5000000 becomes .005. A positive value has a
  // nonzero digit, which stops the trimming before the string is empty.
  if (Nanos > 0) {
    std::string fraction;
    AppendDigits(fraction, Nanos, 9);
    while (fraction.back() == '0') fraction.pop_back();
    out.push_back('.');
    out += fraction;
  }

  if (OffsetSeconds == 0) {
    out.push_back('Z');
  } else {
    const std::int32_t minutes = OffsetSeconds / 60;
    out.push_back(OffsetSeconds < 0 ? '-' : '+');
    const std::int32_t magnitude = minutes < 0 ? -minutes : minutes;
    AppendDigits(out, magnitude / 60, 2);
    out.push_back(':');
    AppendDigits(out, magnitude % 60, 2);
  }
  return out;
}

// The offset and the nanoseconds are ignored, so times within the same UTC second give the same
// text.
std::string Timestamp::FormatBasicUtc() const {
  const std::int64_t days = FloorDiv(Seconds, kSecondsPerDay);
  const std::int64_t sod = Seconds - days * kSecondsPerDay;
  const CivilDate date = CivilFromDays(days - kDaysYear1ToUnix);
  std::string out;
  if (date.Year < 0) out.push_back('-');
  AppendDigits(out, date.Year < 0 ? -date.Year : date.Year, 4);
  AppendDigits(out, date.Month, 2);
  AppendDigits(out, date.Day, 2);
  out.push_back('T');
  AppendDigits(out, sod / 3600, 2);
  AppendDigits(out, sod / 60 % 60, 2);
  AppendDigits(out, sod % 60, 2);
  out.push_back('Z');
  return out;
}

std::optional<Timestamp> Timestamp::Parse(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SS is 19 bytes; at least a zone must follow.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':') {
    return std::nullopt;
  }
  const int year = ReadDigits(text, 0, 4);
  const int month = ReadDigits(text, 5, 2);
  const int day = ReadDigits(text, 8, 2);
  const int hour = ReadDigits(text, 11, 2);
  const int minute = ReadDigits(text, 14, 2);
  const int second = ReadDigits(text, 17, 2);
  // The month test must come before DaysInMonth, which uses the month as an array index. A leap
  // second, written as 60, is refused.
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }

  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    // The first digit counts tenths of a second: .25 adds 200000000 and 50000000. After nine
    // digits the scale is 0, so further ones add nothing.
    std::int32_t scale = 100'000'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits beyond the ninth are below a nanosecond and are dropped.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  // Whatever is left must be exactly a zone; an empty rest or trailing text fails in ParseOffset.
  const std::optional<std::int32_t> offset = ParseOffset(text.substr(pos));
  if (!offset) return std::nullopt;

  const std::int64_t days = DaysFromCivil(year, month, day) + kDaysYear1ToUnix;
  const std::int64_t local = days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  // 12:00 at +02:00 is stored as 10:00 UTC, and the kept offset lets Format give 12:00 back.
  return Timestamp{local - *offset, nanos, *offset};
}

}  // namespace corvalith::session
