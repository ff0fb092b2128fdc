// YAML 1.1 typing of plain scalars: the types of the YAML 1.1 type repository, in one table
// that the reader (ResolvePlain) and the writer (which quotes every string the table types)
// both go by.
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <locale.h>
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
    // Most words differ in length or in their first letter: no comparison call for those.
    if (w.size() == text.size() && (w.empty() || w[0] == text[0]) && text == w) return true;
  }
  return false;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the text left to right, one piece of a pattern at a time.
class Scan {
 public:
  explicit Scan(std::string_view text) : text_(text) {}
  bool End() const { return at_ == text_.size(); }
  char Peek() const { return End() ? '\0' : text_[at_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++at_;
    return true;
  }
  bool TakeSign() { return Take('-') || Take('+'); }
  // Characters of base digits and '_' (with_underscore); how many were taken.
  std::size_t Digits(int base, bool with_underscore) {
    const std::size_t start = at_;
    while (!End() && (DigitValue(Peek()) < base || (with_underscore && Peek() == '_'))) ++at_;
    return at_ - start;
  }
  bool Exactly(std::size_t n) { return Digits(10, false) == n; }
  // One or two decimal digits.
  bool OneOrTwo() {
    const std::size_t n = Digits(10, false);
    return n == 1 || n == 2;
  }
  // (:[0-5]?[0-9])+ : at least one group after a colon.
  bool Sexagesimal() {
    bool any = false;
    while (Take(':')) {
      const std::size_t start = at_;
      const std::size_t n = Digits(10, false);
      if (n == 0 || n > 2 || (n == 2 && text_[start] > '5')) return false;
      any = true;
    }
    return any;
  }
  bool Word(std::string_view a, std::string_view b, std::string_view c) {
    const std::string_view rest = text_.substr(at_);
    if (rest != a && rest != b && rest != c) return false;
    at_ = text_.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool IsNull(std::string_view t) { return OneOf(t, kNulls); }
bool IsBool(std::string_view t) { return OneOf(t, kTrue) || OneOf(t, kFalse); }

// [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+
// | [-+]?[1-9][0-9_]*(:[0-5]?[0-9])+
bool IsInt(std::string_view t) {
  Scan s(t);
  s.TakeSign();
  if (s.Take('0')) {
    if (s.Take('b')) return s.Digits(2, true) > 0 && s.End();
    if (s.Take('x')) return s.Digits(16, true) > 0 && s.End();
    s.Digits(8, true);
    return s.End();
  }
  if (s.Peek() < '1' || s.Peek() > '9') return false;
  s.Digits(10, true);
  if (s.End()) return true;
  return s.Sexagesimal() && s.End();
}

// [-+]?([0-9][0-9_]*)?\.[0-9.]*([eE][-+][0-9]+)? | [-+]?[0-9][0-9_]*(:[0-5]?[0-9])+\.[0-9_]*
// | [-+]?\.(inf|Inf|INF) | \.(nan|NaN|NAN). The fraction takes '_' as well as the points
// the repository's pattern allows, so that every text a YAML 1.1 reader may call a float is
// one here; those without a value as a number ("1.2.3", ".") still read as text.
bool IsFloat(std::string_view t) {
  Scan s(t);
  if (Scan(t).Word(".nan", ".NaN", ".NAN")) return true;
  s.TakeSign();
  if (s.Take('.') && s.Word("inf", "Inf", "INF")) return true;
  Scan m(t);
  m.TakeSign();
  const bool whole = IsDigit(m.Peek()) && m.Digits(10, true) > 0;
  if (whole && m.Peek() == ':') {
    return m.Sexagesimal() && m.Take('.') && (m.Digits(10, true), m.End());
  }
  if (!m.Take('.')) return false;
  while (IsDigit(m.Peek()) || m.Peek() == '_' || m.Peek() == '.') m.Take(m.Peek());
  if (m.Take('e') || m.Take('E')) {
    if (!m.TakeSign() || m.Digits(10, false) == 0) return false;
  }
  return m.End();
}

// [0-9]{4}-[0-9]{2}-[0-9]{2}, or with one or two digit month and day, a time after 'T', 't'
// or blanks, an optional fraction and an optional zone (Z or a signed offset, after blanks).
bool IsTimestamp(std::string_view t) {
  Scan s(t);
  if (!s.Exactly(4) || !s.Take('-')) return false;
  Scan ymd = s;
  if (ymd.Exactly(2) && ymd.Take('-') && ymd.Exactly(2) && ymd.End()) return true;
  if (!s.OneOrTwo() || !s.Take('-') || !s.OneOrTwo()) return false;
  if (!s.Take('T') && !s.Take('t')) {
    if (s.Peek() != ' ' && s.Peek() != '\t') return false;
    while (s.Take(' ') || s.Take('\t')) {
    }
  }
  if (!s.OneOrTwo() || !s.Take(':') || !s.Exactly(2) || !s.Take(':') || !s.Exactly(2)) return false;
  if (s.Take('.')) s.Digits(10, false);
  while (s.Take(' ') || s.Take('\t')) {
  }
  if (s.End() || (s.Take('Z') && s.End())) return true;
  if (!s.TakeSign() || !s.OneOrTwo()) return false;
  if (s.Take(':') && !s.Exactly(2)) return false;
  return s.End();
}

bool IsMerge(std::string_view t) { return t == "<<"; }
bool IsValue(std::string_view t) { return t == "="; }

struct Type {
  PlainType type;
  bool (*matches)(std::string_view);
};

// The repository's types, in the order the texts are tried; no text is of two.
constexpr Type kTypes[] = {
    {PlainType::kNull, IsNull},           {PlainType::kBool, IsBool},   {PlainType::kInt, IsInt},
    {PlainType::kFloat, IsFloat},         {PlainType::kTimestamp, IsTimestamp},
    {PlainType::kMerge, IsMerge},         {PlainType::kValue, IsValue},
};

std::string WithoutUnderscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') out += c;
  }
  return out;
}

// A double from an unsigned decimal (or 0x hexadecimal) number; nothing when its magnitude
// is too large for a double. Numbers too small for one round to zero or the nearest
// subnormal, as strtod does.
std::optional<double> ParseDouble(const std::string& text) {
  double value = 0;
  const bool hex = text.starts_with("0x");
  if (!hex) {
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ptr != text.data() + text.size()) return std::nullopt;
    if (res.ec == std::errc()) return value;
    if (res.ec != std::errc::result_out_of_range) return std::nullopt;
  }
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  char* end = nullptr;
  value = strtod_l(text.c_str(), &end, c_locale);
  if (end != text.c_str() + text.size() || std::isinf(value)) return std::nullopt;
  return value;
}

// Digits of base 2, 8 or 16 too many for 64 bits, as the nearest double.
std::optional<double> HugePowerOfTwoBase(std::string_view digits, int base) {
  const int bits = base == 2 ? 1 : base == 8 ? 3 : 4;
  std::string binary;
  for (char c : digits) {
    for (int b = bits - 1; b >= 0; --b) binary += (DigitValue(c) >> b) & 1 ? '1' : '0';
  }
  binary.insert(0, (4 - binary.size() % 4) % 4, '0');
  std::string hex = "0x";
  for (std::size_t i = 0; i < binary.size(); i += 4) {
    hex += "0123456789abcdef"[std::stoi(binary.substr(i, 4), nullptr, 2)];
  }
  return ParseDouble(hex);
}

// "190:20:30.5" as 190 * 3600 + 20 * 60 + 30.5.
double SexagesimalValue(const std::string& digits) {
  double value = 0;
  std::size_t start = 0;
  for (std::size_t colon; (colon = digits.find(':', start)) != std::string::npos; start = colon + 1) {
    value = value * 60 + ParseDouble(digits.substr(start, colon - start)).value_or(0);
  }
  return value * 60 + ParseDouble(digits.substr(start)).value_or(0);
}

json::Value Signed(bool negative, double magnitude) { return json::Value(negative ? -magnitude : magnitude); }

// The value of a text IsInt takes; nothing for "0x_" and the like, which have no digits.
std::optional<json::Value> IntValue(std::string_view text) {
  const bool negative = text[0] == '-';
  std::string body = WithoutUnderscores(text[0] == '-' || text[0] == '+' ? text.substr(1) : text);
  if (body.find(':') != std::string::npos) {
    const double value = SexagesimalValue(body);
    if (value > 9007199254740992.0) return Signed(negative, value);
    const auto magnitude = static_cast<std::int64_t>(value);
    return json::Value(negative ? -magnitude : magnitude);
  }
  int base = 10;
  if (body.starts_with("0b") || body.starts_with("0x")) {
    base = body[1] == 'b' ? 2 : 16;
    body.erase(0, 2);
  } else if (body.size() > 1 && body[0] == '0') {
    base = 8;
  }
  if (body.empty()) return std::nullopt;
  std::uint64_t m = 0;
  const auto res = std::from_chars(body.data(), body.data() + body.size(), m, base);
  if (res.ec == std::errc::result_out_of_range) {
    // Beyond 64 bits: still a number, only not an exact one.
    const auto d = base == 10 ? ParseDouble(body) : HugePowerOfTwoBase(body, base);
    if (!d) return std::nullopt;
    return Signed(negative, *d);
  }
  constexpr std::uint64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
  if (!negative) return m <= kMaxInt ? json::Value(static_cast<std::int64_t>(m)) : json::Value(m);
  if (m <= kMaxInt) return json::Value(-static_cast<std::int64_t>(m));
  if (m == kMaxInt + 1) return json::Value(std::numeric_limits<std::int64_t>::min());
  return Signed(true, static_cast<double>(m));
}

// The value of a text IsFloat takes; nothing for texts without one ("1.2.3", ".", "-._")
// and for magnitudes beyond the range of a double.
std::optional<json::Value> FloatValue(std::string_view text) {
  const bool negative = text[0] == '-';
  const std::string body = WithoutUnderscores(text[0] == '-' || text[0] == '+' ? text.substr(1) : text);
  if (body == ".inf" || body == ".Inf" || body == ".INF") {
    return Signed(negative, std::numeric_limits<double>::infinity());
  }
  if (body == ".nan" || body == ".NaN" || body == ".NAN") return json::Value(std::numeric_limits<double>::quiet_NaN());
  if (body.find(':') != std::string::npos) return Signed(negative, SexagesimalValue(body));
  if (body.find_first_of("0123456789") == std::string::npos || body.find('.') != body.rfind('.')) {
    return std::nullopt;
  }
  const std::optional<double> value = ParseDouble(body);
  if (!value) return std::nullopt;
  return Signed(negative, *value);
}

// Whether the text can be anything but a string: numbers and timestamps start with a sign,
// a digit or a point, and the other typed words are at most five characters long. Most
// scalars of a document are words that this rules out at once.
bool MayBeTyped(std::string_view text) {
  if (text.empty()) return true;
  const char c = text[0];
  if (c == '+' || c == '-' || c == '.' || IsDigit(c)) return true;
  return text.size() <= 5;
}

// A word that starts with a letter is a null, a boolean or a string: only those types have
// texts that start with one, and each of those texts starts with one of these letters.
bool StartsWithLetter(std::string_view text) {
  const char c = text.empty() ? '\0' : text[0];
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool MayBeNullOrBool(char first) { return std::string_view("nNyYtTfFoO").find(first) != std::string_view::npos; }

}  // namespace

PlainType ClassifyPlain(std::string_view text) {
  if (!MayBeTyped(text)) return PlainType::kStr;
  if (StartsWithLetter(text)) {
    if (!MayBeNullOrBool(text[0])) return PlainType::kStr;
    if (IsNull(text)) return PlainType::kNull;
    return IsBool(text) ? PlainType::kBool : PlainType::kStr;
  }
  for (const Type& t : kTypes) {
    if (t.matches(text)) return t.type;
  }
  return PlainType::kStr;
}

bool PlainIsText(std::string_view text) { return !MayBeTyped(text); }

bool PlainIsNull(std::string_view text) { return IsNull(text); }

bool PlainIsNonFinite(std::string_view text) {
  if (ClassifyPlain(text) != PlainType::kFloat) return false;
  const auto value = FloatValue(text);
  return value && !std::isfinite(value->get<double>());
}

json::Value ResolvePlain(std::string_view text) {
  std::optional<json::Value> value;
  switch (ClassifyPlain(text)) {
    case PlainType::kNull: return nullptr;
    case PlainType::kBool: return OneOf(text, kTrue);
    case PlainType::kInt: value = IntValue(text); break;
    case PlainType::kFloat: value = FloatValue(text); break;
    // Timestamps are read as their text: JSON has no date type, and the text is what a
    // descriptor or a filter wants to see.
    case PlainType::kTimestamp:
    case PlainType::kMerge:
    case PlainType::kValue:
    case PlainType::kStr: break;
  }
  if (value) return std::move(*value);
  return std::string(text);
}

}  // namespace kivo::yaml
