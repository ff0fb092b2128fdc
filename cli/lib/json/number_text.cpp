/*
 * Splits a double into sign, digits and decimal exponent, and lays these parts out with or without
 * an exponent. Both layouts rely on what Shortest guarantees: at least one digit, and no trailing
 * zeros.
 */
#include "lib/json/number_text.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace kivo::json::number_text {

Decimal Shortest(double value) {
  char buf[64];
  // Scientific form with no precision gives the shortest round-trip digits.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  std::size_t i = 0;
  if (text[i] == '-') {
    d.negative = true;
    ++i;
  }
  const std::size_t e = text.find('e', i);
  for (; i < e; ++i) {
    if (text[i] != '.') d.digits += text[i];
  }
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over. "1.5e-05" gives
  // digits "15" and exponent -5.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string Positional(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  const int count = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    const int whole = d.exponent + 1;
    if (count <= whole) {
      out += d.digits;
      // 1e20 has one digit and 21 whole places, so 20 zeros follow.
      out.append(static_cast<std::size_t>(whole - count), '0');
    } else {
      out.append(d.digits, 0, static_cast<std::size_t>(whole));
      out += '.';
      out.append(d.digits, static_cast<std::size_t>(whole));
    }
  } else {
    out += "0.";
    // With exponent -3 two zeros come first, so 1.5e-3 becomes "0.0015".
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string Exponential(const Decimal& d, int min_exponent_digits) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  out += 'e';
  out += d.exponent < 0 ? '-' : '+';
  std::string exp = std::to_string(std::abs(d.exponent));
  if (static_cast<int>(exp.size()) < min_exponent_digits) {
    // Pads only short exponents: with a minimum of 2, 6 becomes "06" and 100 stays.
    exp.insert(0, static_cast<std::size_t>(min_exponent_digits) - exp.size(), '0');
  }
  return out + exp;
}

}  // namespace kivo::json::number_text
