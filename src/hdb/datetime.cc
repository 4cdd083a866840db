#include "hdb/datetime.h"

namespace moltrix::hdb {
namespace {

constexpr std::int64_t kJdnOffset = 1721423;       // DAYDATE = JDN - kJdnOffset
constexpr std::int64_t kGregorianStart = 2299161;  // JDN of 1582-10-15

// Zero-padded decimal digits without printf: this runs for every time value a text
// target receives.
void AppendDigits(std::string& out, std::int64_t v, int width) {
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

bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  bool leap = year < 1582 ? year % 4 == 0 : (year % 4 == 0 && (year % 100 != 0 || year % 400 == 0));
  return leap ? 29 : 28;
}

}  // namespace

void DateFromDayNumber(std::int64_t day_number, DateTime& out) {
  // Richards' algorithm from the Julian Day Number.
  std::int64_t j = day_number + kJdnOffset;
  std::int64_t f = j + 1401;
  if (j >= kGregorianStart) f += (((4 * j + 274277) / 146097) * 3) / 4 - 38;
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

std::int64_t DayNumberFromDate(std::int32_t year, int month, int day) {
  std::int64_t a = (14 - month) / 12;
  std::int64_t y = static_cast<std::int64_t>(year) + 4800 - a;
  std::int64_t m = month + 12 * a - 3;
  bool gregorian = year > 1582 || (year == 1582 && (month > 10 || (month == 10 && day >= 15)));
  std::int64_t jdn = day + (153 * m + 2) / 5 + 365 * y + y / 4;
  jdn += gregorian ? -y / 100 + y / 400 - 32045 : -32083;
  return jdn - kJdnOffset;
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

Result<DateTime> ParseIsoDateTime(std::string_view s) {
  DateTime t;
  std::size_t pos = 0;
  auto bad = [&] { return Status::Error("invalid date/time \"" + std::string(s) + "\""); };
  bool has_date = s.size() >= 10 && s[4] == '-';
  if (has_date) {
    int y = 0, mo = 0, d = 0;
    if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo)) {
      return bad();
    }
    t.year = y;
    t.month = static_cast<std::uint8_t>(mo);
    t.day = static_cast<std::uint8_t>(d);
    pos = 10;
    if (pos == s.size()) return t;
    if (s[pos] != 'T' && s[pos] != ' ') return bad();
    ++pos;
  }
  int h = 0, mi = 0, se = 0;
  if (!Digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != ':' ||
      !Digits(s, pos + 3, 2, mi) || pos + 5 >= s.size() || s[pos + 5] != ':' ||
      !Digits(s, pos + 6, 2, se) || h > 23 || mi > 59 || se > 59) {
    return bad();
  }
  t.hour = static_cast<std::uint8_t>(h);
  t.minute = static_cast<std::uint8_t>(mi);
  t.second = static_cast<std::uint8_t>(se);
  pos += 8;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::uint32_t ns = 0;
    int n = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (n == 9) return bad();
      ns = ns * 10 + static_cast<std::uint32_t>(s[pos] - '0');
      ++n;
      ++pos;
    }
    if (n == 0) return bad();
    for (; n < 9; ++n) ns *= 10;
    t.nanosecond = ns;
  }
  if (pos < s.size() && s[pos] == 'Z') ++pos;
  if (pos != s.size()) return bad();
  return t;
}

}  // namespace moltrix::hdb
