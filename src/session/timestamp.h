// Timestamp: a point in time to the nanosecond together with the UTC offset
// of the zone it was taken in, so that a record keeps its own offset across
// a save and a load. The zero value is the first second of year 1, UTC.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvalith::session {

struct Timestamp {
  // Seconds since 0001-01-01T00:00:00Z (so the zero value is that instant).
  std::int64_t Seconds = 0;
  std::int32_t Nanos = 0;           // 0..999'999'999
  std::int32_t OffsetSeconds = 0;  // east of UTC

  bool operator==(const Timestamp&) const = default;

  // The instant `unixSeconds` (seconds since 1970-01-01T00:00:00Z) and
  // `nanos`, in a zone `offsetSeconds` east of UTC: what a host's clock
  // reads (exec::WallTime).
  static Timestamp FromUnix(std::int64_t unixSeconds, std::int32_t nanos,
                            std::int32_t offsetSeconds);

  // RFC 3339: 2026-12-21T10:15:00.5+01:00; the fraction without trailing
  // zeros (none when zero), "Z" for a zero offset.
  std::string Format() const;

  // Parses RFC 3339 (any offset, a fraction of any length); nullopt when the
  // text is not such a date and time. Only "T" and "Z" in upper case, the
  // date and time checked field by field (no leap second), offsets up to
  // 23:59; fraction digits past the ninth are dropped.
  static std::optional<Timestamp> Parse(std::string_view text);

  // Whether Format yields valid RFC 3339: the year in the record's own zone
  // within 0..9999, the offset under 24 hours, nanos within range.
  bool InRfc3339Range() const;

  // The instant in UTC in the compact basic form, to the second:
  // 20261221T101500Z (for file names).
  std::string FormatBasicUtc() const;
};

}  // namespace corvalith::session
