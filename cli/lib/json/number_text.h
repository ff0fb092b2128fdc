// Shortest round-trip decimal digits of a double and the two ways of laying them out.
#pragma once

#include <string>

namespace kivo::json::number_text {

// value = (negative ? -1 : 1) * d1.d2d3... * 10^exponent, digits = "d1d2d3..." with no
// trailing zeros (a lone "0" for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The shortest digits that read back as the same double. value must be finite.
Decimal Shortest(double value);

// Digits laid out around a decimal point, with zeros filled in and no exponent:
// 1e20 -> "100000000000000000000", 1.5e-3 -> "0.0015".
std::string Positional(const Decimal& decimal);

// d[.ddd]e±x with the exponent written with at least min_exponent_digits digits.
std::string Exponential(const Decimal& decimal, int min_exponent_digits);

}  // namespace kivo::json::number_text
