/*
 * Turns a float or double into text in two steps: std::to_chars yields the shortest round-trip
 * digits in scientific form, and Layout rearranges those digits without any further rounding.
 * FormatTo handles NaN, infinities and zeros itself, so Layout sees only finite, non-zero
 * magnitudes. The public functions differ only in the type they pass and where the bytes end up.
 */
#include "base/format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace moltrix {
namespace {

// Takes the shortest scientific form that to_chars produces ("d.ddde±XX") and rewrites
// it by the plain-or-exponent rule. `sci` holds `n` bytes without a sign.
int Layout(const char* sci, int n, bool negative, char* out) {
  // Split "D[.DDD]e[+-]XX" into digits and exponent.
  char digits[32];
  int nd = 0;
  int i = 0;
  for (; i < n && sci[i] != 'e'; ++i) {
    if (sci[i] != '.') digits[nd++] = sci[i];
  }
  int exp = 0;
  if (i < n) {
    ++i;  // 'e'
    bool eneg = sci[i] == '-';
    ++i;  // sign
    for (; i < n; ++i) exp = exp * 10 + (sci[i] - '0');
    if (eneg) exp = -exp;
  }
  char* p = out;
  if (negative) *p++ = '-';
  // With "1.2345e+03" the digits are "12345" and exp is 3, so the last branch writes "1234", then
  // ".5". With "1e+06" exp is 6 and this branch writes "1e+06".
  if (exp < -4 || exp >= 6) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, nd - 1);
      p += nd - 1;
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a >= 100) {
      *p++ = static_cast<char>('0' + a / 100);
      a %= 100;
      *p++ = static_cast<char>('0' + a / 10);
      *p++ = static_cast<char>('0' + a % 10);
    } else {
      *p++ = static_cast<char>('0' + a / 10);
      *p++ = static_cast<char>('0' + a % 10);
    }
  } else if (exp < 0) {
    *p++ = '0';
    *p++ = '.';
    // The "0." already written stands for exponent -1, so "1.2e-04" needs three more zeros and
    // becomes "0.00012".
    for (int z = 0; z < -exp - 1; ++z) *p++ = '0';
    std::memcpy(p, digits, nd);
    p += nd;
  } else {
    // exp + 1 digits before the point, padding with zeros when the digits run out.
    int before = exp + 1;
    for (int k = 0; k < before; ++k) *p++ = k < nd ? digits[k] : '0';
    if (nd > before) {
      *p++ = '.';
      std::memcpy(p, digits + before, nd - before);
      p += nd - before;
    }
  }
  return static_cast<int>(p - out);
}

template <typename F>
int FormatTo(F v, char* buf) {
  if (std::isnan(v)) {
    std::memcpy(buf, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    std::memcpy(buf, v > 0 ? "+Inf" : "-Inf", 4);
    return 4;
  }
  if (v == 0) {
    if (std::signbit(v)) {
      std::memcpy(buf, "-0", 2);
      return 2;
    }
    buf[0] = '0';
    return 1;
  }
  bool negative = v < 0;
  char sci[40];
  // The overload follows F, so a float gets the shortest digits of a float; widening it to double
  // first would print extra digits.
  auto r = std::to_chars(sci, sci + sizeof sci, negative ? -v : v, std::chars_format::scientific);
  return Layout(sci, static_cast<int>(r.ptr - sci), negative, buf);
}

}  // namespace

int FormatDoubleTo(double v, char* buf) { return FormatTo(v, buf); }
int FormatFloatTo(float v, char* buf) { return FormatTo(v, buf); }

std::string FormatDouble(double v) {
  // The longest result takes 24 bytes: sign, 17 digits, point and "e-308". No terminator is
  // written, so the length must be passed on.
  char buf[32];
  return std::string(buf, FormatDoubleTo(v, buf));
}

std::string FormatFloat(float v) {
  char buf[32];
  return std::string(buf, FormatFloatTo(v, buf));
}

void AppendDouble(std::string& out, double v) {
  char buf[32];
  out.append(buf, FormatDoubleTo(v, buf));
}

}  // namespace moltrix
