// Number formatting shared by the SQL client's text targets and the metrics writers.
//
// FormatDouble writes the shortest decimal that reads back as the same double, plain
// when its decimal exponent lies from -4 to 5 and with an exponent otherwise:
//   0.0001, 123456, 1.5, 1e+06, 1.23456789e+08, 1.8446744073709552e+19, 1e-05.
// Infinities are "+Inf" and "-Inf", not-a-number is "NaN" (the exposition spelling).
// FormatFloat does the same for a 32-bit float (shortest digits of the float).
// AppendDouble/AppendFloat append to `out` without allocating beyond its growth.
// Pure functions, safe from any thread.
#pragma once

#include <string>

namespace moltrix {

// Writes into buf (at least 32 bytes); returns the number of bytes written.
int FormatDoubleTo(double v, char* buf);
int FormatFloatTo(float v, char* buf);

std::string FormatDouble(double v);
std::string FormatFloat(float v);
void AppendDouble(std::string& out, double v);

}  // namespace moltrix
