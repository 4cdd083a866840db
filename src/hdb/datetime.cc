/*
 * Turns day numbers into calendar dates and prints date-times as text. DateFromDayNumber fills
 * just the year, month and day of a DateTime, so the caller sets the clock fields itself. Both
 * formatters share AppendDate and AppendClock, which add to the end of the given string, and
 * differ in the separator and the suffix.
 */
#include "hdb/datetime.h"

namespace moltrix::hdb {
namespace {

constexpr std::int64_t kJdnOffset = 1721423;       // DAYDATE = JDN - kJdnOffset
constexpr std::int64_t kGregorianStart = 2299161;  // JDN of 1582-10-15

// Zero-padded decimal digits without printf: this runs for every time value a text
// target receives.
void AppendDigits(std::string& out, std::int64_t v, int width) {
  // Digits are collected last first and written out in reverse. The sign is dropped, numbers
  // longer than width are kept whole, and width must not exceed the size of buf.
  char buf[24];
  int n = 0;
  std::uint64_t u = static_cast<std::uint64_t>(v < 0 ? -v : v);
  do {
    buf[n++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out.push_back(buf[--n]);
}

// 500000000 gives ".5", and 0 gives nothing, not even the point.
void AppendFraction(std::string& out, std::uint32_t ns) {
  ns %= 1000000000u;
  if (ns == 0) return;
  char buf[9];
  for (int i = 8; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + ns % 10);
    ns /= 10;
  }
  int len = 9;
  while (len > 0 && buf[len - 1] == '0') --len;
  out.push_back('.');
  out.append(buf, static_cast<std::size_t>(len));
}

void AppendDate(std::string& out, const DateTime& t) {
  if (t.year < 0) {
    out.push_back('-');
    AppendDigits(out, -static_cast<std::int64_t>(t.year), 4);
  } else {
    AppendDigits(out, t.year, 4);
  }
  out.push_back('-');
  AppendDigits(out, t.month, 2);
  out.push_back('-');
  AppendDigits(out, t.day, 2);
}

void AppendClock(std::string& out, const DateTime& t) {
  AppendDigits(out, t.hour, 2);
  out.push_back(':');
  AppendDigits(out, t.minute, 2);
  out.push_back(':');
  AppendDigits(out, t.second, 2);
  AppendFraction(out, t.nanosecond);
}

}  // namespace

void DateFromDayNumber(std::int64_t day_number, DateTime& out) {
  // Richards' algorithm from the Julian Day Number.
  std::int64_t j = day_number + kJdnOffset;
  std::int64_t f = j + 1401;
  // From the reform on, this adds the days the Gregorian calendar skipped: for 1582-10-15 it is 64
  // * 3 / 4 - 38 = 10.
  if (j >= kGregorianStart) f += (((4 * j + 274277) / 146097) * 3) / 4 - 38;
  // Day number 1 has e = 6891303, g = 306 and h = 1532, hence day 1, month 1, year 1.
  std::int64_t e = 4 * f + 3;
  std::int64_t g = (e % 1461) / 4;
  std::int64_t h = 5 * g + 2;
  std::int64_t day = (h % 153) / 5 + 1;
  std::int64_t month = ((h / 153 + 2) % 12) + 1;
  std::int64_t year = e / 1461 - 4716 + (12 + 2 - month) / 12;
  out.year = static_cast<std::int32_t>(year);
  out.month = static_cast<std::uint8_t>(month);
  out.day = static_cast<std::uint8_t>(day);
}

void AppendRfc3339Nano(const DateTime& t, std::string& out) {
  AppendDate(out, t);
  out.push_back('T');
  AppendClock(out, t);
  out.push_back('Z');
}

std::string FormatGoTime(const DateTime& t) {
  std::string out;
  AppendDate(out, t);
  out.push_back(' ');
  AppendClock(out, t);
  out += " +0000 UTC";
  return out;
}

}  // namespace moltrix::hdb
