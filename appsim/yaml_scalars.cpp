// YAML 1.1 typing of plain scalars, from the patterns of the type repository.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <regex>

#include "appsim/yaml.h"

namespace appsim {

namespace {

const std::regex kNull("~|null|Null|NULL|");
// Only the listed spellings count, so "yES" is text, while a single y or Y is true.
const std::regex kTrue("y|Y|yes|Yes|YES|true|True|TRUE|on|On|ON");
const std::regex kFalse("n|N|no|No|NO|false|False|FALSE|off|Off|OFF");
const std::regex kInt(
    "[-+]?0b[0-1_]+"
    "|[-+]?0[0-7_]+"
    "|[-+]?(0|[1-9][0-9_]*)"
    "|[-+]?0x[0-9a-fA-F_]+"
    "|[-+]?[1-9][0-9_]*(:[0-5]?[0-9])+");
// The fraction takes digits and '_' like the other parts: a text with two points has no
// value as a float.
const std::regex kFloat(
    "[-+]?([0-9][0-9_]*)?\\.[0-9_]*([eE][-+][0-9]+)?"
    "|[-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\\.[0-9_]*");
const std::regex kInfinity("[-+]?\\.(inf|Inf|INF)");
const std::regex kNaN("\\.(nan|NaN|NAN)");

// The matcher recurses per character; numbers this long are not written by hand.
constexpr std::size_t kLongestTyped = 4096;

// The sign is kept here, unlike the underscores, so callers must deal with it themselves.
std::string WithoutUnderscores(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// "1:30:15" as 1 * 3600 + 30 * 60 + 15; the last part may have a fraction.
double Sexagesimal(const std::string& digits) {
  double value = 0;
  std::size_t start = 0;
  for (std::size_t colon; (colon = digits.find(':', start)) != std::string::npos; start = colon + 1) {
    value = value * 60 + std::strtod(digits.substr(start, colon - start).c_str(), nullptr);
  }
  return value * 60 + std::strtod(digits.substr(start).c_str(), nullptr);
}

nlohmann::json Integer(const std::string& text) {
  std::string digits = WithoutUnderscores(text);
  const bool negative = digits[0] == '-';
  // The sign has to go before the base is looked for, or the prefix of "-0x1F" would not be at the
  // front.
  if (digits[0] == '-' || digits[0] == '+') digits.erase(0, 1);
  if (digits.find(':') != std::string::npos) {
    const double value = Sexagesimal(digits);
    // Whole numbers up to 2^53 are exact in a double, so the cast is too. "1:30" gives 1 * 60 + 30
    // = 90 as an integer, and larger sums stay doubles.
    if (value <= 9007199254740992.0) return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
    return negative ? -value : value;
  }
  int base = 10;
  if (digits.rfind("0b", 0) == 0) {
    base = 2;
    digits.erase(0, 2);
  } else if (digits.rfind("0x", 0) == 0) {
    base = 16;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    // The size test keeps "0", and "0_" once stripped, in base 10. "017" is read in base 8 as 1 *
    // 8 + 7 = 15.
    base = 8;
  }
  if (digits.empty()) return text;  // "0x_": the pattern's, but no number
  // Must be cleared first, since a successful strtoull leaves an older ERANGE in place.
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), nullptr, base);
  if (errno == ERANGE) {
    // Beyond 64 bits: the nearest double.
    long double value = base == 10 ? std::strtold(digits.c_str(), nullptr) : 0;
    if (base != 10) {
      // Setting bit 0x20 turns an upper-case letter into lower case, so one formula serves both:
      // 'F' becomes 'f', and 'f' - 'a' + 10 is 15. The pattern has already ruled out other
      // characters.
      for (char c : digits) value = value * base + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return static_cast<double>(negative ? -value : value);
  }
  constexpr auto kMaxInt = static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max());
  // Non-negative values take the signed type where they fit and the unsigned one above that, so
  // 9223372036854775808 is kept exactly as unsigned.
  if (!negative && magnitude <= kMaxInt) return static_cast<std::int64_t>(magnitude);
  if (!negative) return static_cast<std::uint64_t>(magnitude);
  if (magnitude <= kMaxInt + 1) {
    // Subtracting from zero in unsigned arithmetic avoids signed overflow at the minimum:
    // magnitude 2^63 maps to itself and converts to -9223372036854775808. Larger magnitudes fall
    // through to a double.
    return static_cast<std::int64_t>(0 - magnitude);
  }
  return -static_cast<double>(magnitude);
}

nlohmann::json Float(const std::string& text) {
  const std::string digits = WithoutUnderscores(text);
  if (digits.find(':') != std::string::npos) {
    const bool negative = digits[0] == '-';
    // The sign is cut off before the parts are added up. Left in, "-1:30.5" would come out as -60
    // + 30.5 = -29.5 instead of -90.5.
    const double value = Sexagesimal(digits.substr(digits[0] == '-' || digits[0] == '+' ? 1 : 0));
    return negative ? -value : value;
  }
  if (digits.find_first_of("0123456789") == std::string::npos) return text;  // "." or "-._"
  // The sign is still in the text here, and strtod reads it along with the number.
  const double value = std::strtod(digits.c_str(), nullptr);
  if (std::isinf(value)) return text;  // beyond the range of a double: kept as written
  return value;
}

}  // namespace

// The length check comes before the first match, so long text never reaches the matcher. The
// integer patterns have no point and the float patterns require one, so no text fits both.
nlohmann::json PlainScalar(const std::string& text) {
  if (text.size() > kLongestTyped) return text;
  if (std::regex_match(text, kNull)) return nullptr;
  if (std::regex_match(text, kTrue)) return true;
  if (std::regex_match(text, kFalse)) return false;
  if (std::regex_match(text, kInt)) return Integer(text);
  if (std::regex_match(text, kFloat)) return Float(text);
  if (std::regex_match(text, kInfinity)) {
    return text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (std::regex_match(text, kNaN)) return std::numeric_limits<double>::quiet_NaN();
  return text;
}

}  // namespace appsim
