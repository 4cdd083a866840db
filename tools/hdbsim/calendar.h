// Dates and times as HANA counts them, and their ISO 8601 text form.
//
// HANA numbers days from 0001-01-01 (day 1) in the calendar it uses: Julian before
// 1582-10-15, Gregorian from then on (the ten days 1582-10-05 … 1582-10-14 do not exist).
// DayNumber(2026, 12, 22) = 739974, DayNumber(1970, 1, 1) = 719165.
//
// ParseDate/ParseTime/ParseTimestamp read the fixture's text forms:
//   date       YYYY-MM-DD
//   time       HH:MM[:SS[.fraction]]            (fraction up to 9 digits, cut to nanoseconds)
//   timestamp  date [("T" | " ") time [ "Z" | ("+"|"-")HH:MM ]]
// A zone offset is applied, so the result is in UTC. Years 1 … 9999. Pure functions;
// thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdbsim {

struct CivilDate {
  int year = 1;
  int month = 1;  // 1 … 12
  int day = 1;    // 1 … 31
};

struct DateTime {
  CivilDate date;
  std::int64_t day_number = 1;    // DayNumber(date)
  std::int64_t nanos_of_day = 0;  // 0 … 86399999999999
};

// Day number of a valid date (see above).
std::int64_t DayNumber(const CivilDate& d);
// The date of a day number ≥ 1.
CivilDate DateOfDay(std::int64_t day_number);
// Whether the date exists in HANA's calendar (and the year is 1 … 9999).
bool IsValidDate(const CivilDate& d);

Result<DateTime> ParseDate(std::string_view text);
Result<DateTime> ParseTime(std::string_view text);  // date part left at day 1
Result<DateTime> ParseTimestamp(std::string_view text);

}  // namespace moltrix::hdbsim
