/*
 * Converts between civil dates and HANA's day count by way of the Julian Day Number, and parses
 * date, time and timestamp text. ReadDate and ReadTime move one shared position through the text,
 * and a parser accepts only when that position reaches the end. IsValidDate runs before DayNumber,
 * which assumes a date that exists. ParseTimestamp goes back through DateOfDay after a zone
 * offset, since the shift can change the day.
 */
#include "calendar.h"

#include <string>

namespace moltrix::hdbsim {
namespace {

// Day number = Julian Day Number - 1721423.
constexpr std::int64_t kJulianDayOffset = 1721423;
// First Julian Day Number of the Gregorian calendar (1582-10-15).
constexpr std::int64_t kGregorianStartJdn = 2299161;
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerDay = 86400 * kNanosPerSecond;

bool Gregorian(const CivilDate& d) {
  if (d.year != 1582) return d.year > 1582;
  if (d.month != 10) return d.month > 10;
  return d.day >= 15;
}

// By the Julian rule 1500 is a leap year, by the Gregorian rule 1900 is not, so 1500-02-29 is
// accepted and 1900-02-29 refused.
bool LeapYear(int year, bool gregorian) {
  if (!gregorian) return year % 4 == 0;
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month, bool gregorian) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && LeapYear(year, gregorian)) return 29;
  return kDays[month - 1];
}

Status Bad(std::string_view what, std::string_view text) {
  return Status::Error("invalid " + std::string(what) + " \"" + std::string(text) + "\"");
}

// Reads exactly n decimal digits at `pos`.
bool Digits(std::string_view s, std::size_t& pos, std::size_t n, int& out) {
  // The subtraction is unsigned, so `pos` must not exceed the text's length. On failure neither
  // `pos` nor `out` changes.
  if (s.size() - pos < n) return false;
  int v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool ReadDate(std::string_view s, std::size_t& pos, CivilDate& d) {
  return Digits(s, pos, 4, d.year) && pos < s.size() && s[pos++] == '-' &&
         Digits(s, pos, 2, d.month) && pos < s.size() && s[pos++] == '-' &&
         Digits(s, pos, 2, d.day) && IsValidDate(d);
}

bool ReadTime(std::string_view s, std::size_t& pos, std::int64_t& nanos) {
  int h = 0, m = 0, sec = 0;
  if (!Digits(s, pos, 2, h) || pos >= s.size() || s[pos++] != ':' || !Digits(s, pos, 2, m)) {
    return false;
  }
  std::int64_t fraction = 0;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!Digits(s, pos, 2, sec)) return false;
    if (pos < s.size() && s[pos] == '.') {
      ++pos;
      std::size_t start = pos;
      std::int64_t scale = 100'000'000;
      // Digits past the ninth are consumed but add nothing, because `scale` has reached 0: .5
      // gives 500000000 and .1234567899 gives 123456789.
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
        fraction += (s[pos] - '0') * scale;
        scale /= 10;
        ++pos;
      }
      if (pos == start) return false;
    }
  }
  if (h > 23 || m > 59 || sec > 59) return false;
  nanos = ((h * 60 + m) * 60 + sec) * kNanosPerSecond + fraction;
  return true;
}

}  // namespace

// Years start in March here, so a leap day falls at the end and (153 * m + 2) / 5 gives the days
// before month m. For 2026-12-22, y = 6826 and m = 9: 22 + 275 + 2491490 + 1706 = 2493493, the
// Gregorian correction -68 + 17 - 32045 makes it 2461397, and the offset leaves 739974.
std::int64_t DayNumber(const CivilDate& d) {
  const std::int64_t a = (14 - d.month) / 12;
  const std::int64_t y = d.year + 4800 - a;
  const std::int64_t m = d.month + 12 * a - 3;
  std::int64_t jdn = d.day + (153 * m + 2) / 5 + 365 * y + y / 4;
  jdn += Gregorian(d) ? -y / 100 + y / 400 - 32045 : -32083;
  return jdn - kJulianDayOffset;
}

CivilDate DateOfDay(std::int64_t day_number) {
  const std::int64_t jdn = day_number + kJulianDayOffset;
  std::int64_t b, c;
  // Gregorian centuries differ in length, so whole ones are split off into b first; in the Julian
  // calendar every fourth year is leap and b stays 0.
  if (jdn >= kGregorianStartJdn) {
    const std::int64_t a = jdn + 32044;
    b = (4 * a + 3) / 146097;
    c = a - 146097 * b / 4;
  } else {
    b = 0;
    c = jdn + 32082;
  }
  const std::int64_t d = (4 * c + 3) / 1461;
  const std::int64_t e = c - 1461 * d / 4;
  const std::int64_t m = (5 * e + 2) / 153;
  CivilDate out;
  out.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
  // m counts from March, so 10 and 11 are January and February of the next year: m / 10 is then 1,
  // which takes 12 off the month and adds 1 to the year.
  out.month = static_cast<int>(m + 3 - 12 * (m / 10));
  out.year = static_cast<int>(100 * b + d - 4800 + m / 10);
  return out;
}

bool IsValidDate(const CivilDate& d) {
  // The month range has to be checked first, since DaysInMonth uses month - 1 as an array index.
  if (d.year < 1 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1) return false;
  if (d.year == 1582 && d.month == 10 && d.day > 4 && d.day < 15) return false;
  return d.day <= DaysInMonth(d.year, d.month, Gregorian(d));
}

Result<DateTime> ParseDate(std::string_view text) {
  DateTime out;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, out.date) || pos != text.size()) return Bad("date", text);
  out.day_number = DayNumber(out.date);
  return out;
}

Result<DateTime> ParseTime(std::string_view text) {
  DateTime out;
  std::size_t pos = 0;
  if (!ReadTime(text, pos, out.nanos_of_day)) return Bad("time", text);
  if (pos + 1 == text.size() && text[pos] == 'Z') ++pos;
  if (pos != text.size()) return Bad("time", text);
  return out;
}

Result<DateTime> ParseTimestamp(std::string_view text) {
  DateTime out;
  std::size_t pos = 0;
  if (!ReadDate(text, pos, out.date)) return Bad("timestamp", text);
  out.day_number = DayNumber(out.date);
  if (pos == text.size()) return out;
  if (text[pos] != 'T' && text[pos] != ' ') return Bad("timestamp", text);
  ++pos;
  if (!ReadTime(text, pos, out.nanos_of_day)) return Bad("timestamp", text);
  if (pos == text.size()) return out;
  if (text[pos] == 'Z' && pos + 1 == text.size()) return out;
  if (text[pos] != '+' && text[pos] != '-') return Bad("timestamp", text);
  const bool east = text[pos++] == '+';
  int oh = 0, om = 0;
  if (!Digits(text, pos, 2, oh) || pos >= text.size() || text[pos++] != ':' ||
      !Digits(text, pos, 2, om) || pos != text.size() || oh > 23 || om > 59) {
    return Bad("timestamp", text);
  }
  // Local time minus the offset is UTC.
  const std::int64_t offset = (oh * 60 + om) * 60 * kNanosPerSecond;
  // 2026-01-01T00:30+02:00 gives minus 90 minutes, which becomes 22:30 on 2025-12-31. An offset is
  // at most 23:59, so one carry of a day is enough.
  std::int64_t nanos = out.nanos_of_day + (east ? -offset : offset);
  std::int64_t day = out.day_number;
  if (nanos < 0) {
    nanos += kNanosPerDay;
    --day;
  } else if (nanos >= kNanosPerDay) {
    nanos -= kNanosPerDay;
    ++day;
  }
  out.date = DateOfDay(day);
  // The offset can push a valid date out of range: 0001-01-01T00:00+01:00 lands on day 0 and
  // 9999-12-31T23:30-01:00 in year 10000, and both are refused.
  if (day < 1 || out.date.year > 9999) return Bad("timestamp", text);
  out.day_number = day;
  out.nanos_of_day = nanos;
  return out;
}

}  // namespace moltrix::hdbsim
