// YAML 1.1 typing of plain scalars.
#include <array>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "lib/yaml/yaml.h"

namespace kivo::yaml {

namespace {

constexpr std::array<std::string_view, 5> kNulls = {"", "~", "null", "Null", "NULL"};
constexpr std::array<std::string_view, 11> kTrue = {"y",  "Y",  "yes",  "Yes",  "YES", "true",
                                                    "True", "TRUE", "on", "On", "ON"};
constexpr std::array<std::string_view, 11> kFalse = {"n",     "N",     "no",    "No",
                                                     "NO",    "false", "False", "FALSE",
                                                     "off",   "Off",   "OFF"};

template <std::size_t N>
bool OneOf(std::string_view text, const std::array<std::string_view, N>& words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits of the given base with '_' separators anywhere; at least one digit. The
// magnitude, or nothing when the text is not such a number or does not fit 64 bits
// (overflowed is then set).
std::optional<std::uint64_t> Magnitude(std::string_view digits, int base, bool& overflowed) {
  std::uint64_t value = 0;
  bool any = false;
  for (char c : digits) {
    if (c == '_') continue;
    const int d = DigitValue(c);
    if (d >= base) return std::nullopt;
    any = true;
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) /
                    static_cast<unsigned>(base)) {
      overflowed = true;
    }
    value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  if (!any || overflowed) return std::nullopt;
  return value;
}

std::string WithoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// A double from an unsigned decimal number; nothing when its magnitude is too large for a
// double. Numbers too small for one round to zero or the nearest subnormal, as strtod does.
std::optional<double> ParseDouble(const std::string& text) {
  double value = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ptr != text.data() + text.size()) return std::nullopt;
  if (res.ec == std::errc()) return value;
  if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  value = strtod_l(text.c_str(), nullptr, c_locale);
  if (std::isinf(value)) return std::nullopt;
  return value;
}

std::optional<json::Value> ResolveInt(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] < '0' || body[0] > '9') return std::nullopt;
  int base = 10;
  std::string_view digits = body;
  if (body.size() > 1 && body[0] == '0') {
    if (body[1] == 'x') {
      base = 16;
      digits = body.substr(2);
    } else if (body[1] == 'b') {
      base = 2;
      digits = body.substr(2);
    } else {
      base = 8;
      digits = body.substr(1);
    }
  }
  bool overflowed = false;
  const std::optional<std::uint64_t> magnitude = Magnitude(digits, base, overflowed);
  if (!magnitude) {
    // A decimal integer too large for 64 bits is still a number, only not an exact one.
    if (overflowed && base == 10) {
      if (auto d = ParseDouble(WithoutUnderscores(body))) return json::Value(negative ? -*d : *d);
    }
    return std::nullopt;
  }
  const std::uint64_t m = *magnitude;
  constexpr std::uint64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
  if (!negative) {
    if (m <= kMaxInt) return json::Value(static_cast<std::int64_t>(m));
    return json::Value(m);
  }
  if (m <= kMaxInt) return json::Value(-static_cast<std::int64_t>(m));
  if (m == kMaxInt + 1) return json::Value(std::numeric_limits<std::int64_t>::min());
  if (base == 10) return json::Value(-static_cast<double>(m));
  return std::nullopt;
}

// [-+]? (digits [. digits?] | . digits) ([eE] [-+]? digits)?, with '_' in the digits, and
// at least a point or an exponent (plain digits are integers or strings).
std::optional<json::Value> ResolveFloat(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    const double inf = std::numeric_limits<double>::infinity();
    return json::Value(negative ? -inf : inf);
  }
  if (text == ".nan" || text == ".NaN" || text == ".NAN") {
    return json::Value(std::numeric_limits<double>::quiet_NaN());
  }
  std::size_t i = 0;
  const auto digits = [&](bool underscores) {
    std::size_t count = 0;
    while (i < body.size() && ((body[i] >= '0' && body[i] <= '9') || (underscores && body[i] == '_'))) {
      if (body[i] != '_') ++count;
      ++i;
    }
    return count;
  };
  std::size_t mantissa_digits = 0;
  if (i < body.size() && body[i] >= '0' && body[i] <= '9') mantissa_digits += digits(true);
  bool point = false;
  if (i < body.size() && body[i] == '.') {
    point = true;
    ++i;
    if (i < body.size() && body[i] == '_') return std::nullopt;
    mantissa_digits += digits(true);
  }
  if (mantissa_digits == 0) return std::nullopt;
  bool exponent = false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    exponent = true;
    ++i;
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
    if (digits(false) == 0) return std::nullopt;
  }
  if (i != body.size() || (!point && !exponent)) return std::nullopt;
  std::string clean = WithoutUnderscores(body);
  const std::optional<double> value = ParseDouble(clean);
  if (!value) return std::nullopt;  // beyond the range of a double: left a string
  return json::Value(negative ? -*value : *value);
}

// Whether the text can be anything but a string: numbers start with a sign, a digit or a
// point, and the null and boolean words are at most five characters long. Most scalars of
// a document are words that this rules out at once.
bool MayBeTyped(std::string_view text) {
  if (text.empty()) return true;
  const char c = text[0];
  if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9')) return true;
  return text.size() <= 5;
}

}  // namespace

bool PlainIsText(std::string_view text) { return !MayBeTyped(text); }

json::Value ResolvePlain(std::string_view text) {
  if (!MayBeTyped(text)) return std::string(text);
  if (OneOf(text, kNulls)) return nullptr;
  if (OneOf(text, kTrue)) return true;
  if (OneOf(text, kFalse)) return false;
  if (auto i = ResolveInt(text)) return *i;
  if (auto f = ResolveFloat(text)) return *f;
  return std::string(text);
}

}  // namespace kivo::yaml
