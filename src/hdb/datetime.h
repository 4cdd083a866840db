// Calendar points of the HANA date and time types, and their text forms.
//
// HANA counts days from 0001-01-01 in its own calendar: Julian before 1582-10-15,
// Gregorian from then on (DAYDATE = Julian Day Number - 1721423). DateTime holds the
// broken-down fields in UTC; time-only values carry the date 0001-01-01.
// Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdb {

struct DateTime {
  std::int32_t year = 1;
  std::uint8_t month = 1;  // 1..12
  std::uint8_t day = 1;    // 1..31
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
  std::uint32_t nanosecond = 0;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// Day number (1 = 0001-01-01) to calendar date, in HANA's calendar.
void DateFromDayNumber(std::int64_t day_number, DateTime& out);

// RFC 3339 with nanoseconds, trailing zeros of the fraction dropped, UTC "Z":
// "2026-12-22T13:45:07.5Z", "2026-12-22T00:00:00Z".
void AppendRfc3339Nano(const DateTime& t, std::string& out);
// The default text form of a point in time in Go ("2026-12-22 13:45:07.5 +0000 UTC"),
// used where a conversion error names a delivered time value.
std::string FormatGoTime(const DateTime& t);

}  // namespace moltrix::hdb
