// Locale-independent conversions between doubles and decimal text.
#pragma once

#include <string>
#include <string_view>

namespace trazalia::cut {

// Value of a decimal number token (optional sign, digits, fraction, exponent);
// +/-infinity when it overflows, 0 when it underflows, NaN when it is not one.
double parseDecimal(std::string_view token);

// Shortest text that reads back as the same double (may use an exponent).
void appendShortest(std::string& out, double v);

// Shortest fixed-notation text that reads back as the same double.
std::string shortestFixed(double v);

// Fixed notation with exactly `precision` decimals, correctly rounded.
std::string fixedDigits(double v, int precision);

}  // namespace trazalia::cut
