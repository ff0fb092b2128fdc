// Every value written as YAML must read back, through our own reader, as the same value.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/yaml/yaml.h"

namespace kivo::yaml {
namespace {

using json::Value;

const std::vector<std::string> kTrickyStrings = {
    "yes", "no", "on", "off", "y", "N", "True", "NULL", "~", "", "0x10", "0b11", "017", "1e3",
    "1.5", ".5", "-.inf", ".nan", "1_000", "+1", "-0", " a", "a ", "a: b", "a:", ":", "#x",
    "a #x", "-", "- a", "--", "---", "...", "? x", "?", "[a]", "{a: 1}", "*x", "&x", "!x", "|",
    ">", "'", "\"", "%YAML", "@", "`", ",", "<<", "=", "multi\nline", "multi\nline\n",
    "trailing spaces  \nnext  ", "a\n\n\nb\n\n", "\n", "\n\n", " \n", "x\n ", "tab\tin",
    "\ttab first", "cr\r", "\x01\x02", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
    "\xF0\x9F\x98\x80", "nel\xC2\x85", "\xE2\x80\xA8", "\xEF\xBB\xBF", "back\\slash",
    "\\n", "12abc", "08", "0.", "1e400", "2001-12-14", "1:20", "a,b", "x]y", "%", "k: [v]",
    "#", " #", "a\n# not a comment", "- item\n- item", "key:\n  nested", std::string(1200, 'L'),
    std::string(300, '\x02'), std::string(999, 'x') + "\n",
    "\x7f", "end\\", "\"quoted\"", "'single'", "a'b", "a\"b",
};

const std::vector<std::string> kFragments = {
    " ", "\n", ":", "#", "-", "'", "\"", "\\", "\t", "\xC3\xA9", "\x01", "\r", "y", "0", "x", ".",
    "e", "1", "~", "\xC2\x85", "\xE2\x80\xA8", "[", "{", "&", "*", "!", "|", ">", "%", "@", "`",
    "?", ",", "a", "b", "  ", "\n\n", ": ", " #", "yes", "null", "0x", "<<",
};

class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Value Any(int depth) {
    const int kind = Pick(depth <= 0 ? 6 : 9);
    switch (kind) {
      case 0: return nullptr;
      case 1: return Pick(2) == 0;
      case 2: return Integer();
      case 3: return Double();
      case 4:
      case 5: return String();
      case 6: {
        Value a = Value::array();
        for (int n = Pick(5); n > 0; --n) a.push_back(Any(depth - 1));
        return a;
      }
      default: {
        Value o = Value::object();
        for (int n = Pick(5); n > 0; --n) o[String()] = Any(depth - 1);
        return o;
      }
    }
  }

  std::string String() {
    if (Pick(2) == 0) return kTrickyStrings[static_cast<std::size_t>(Pick(static_cast<int>(kTrickyStrings.size())))];
    std::string s;
    for (int n = Pick(7); n > 0; --n) s += kFragments[static_cast<std::size_t>(Pick(static_cast<int>(kFragments.size())))];
    return s;
  }

 private:
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Value Integer() {
    switch (Pick(3)) {
      case 0: return static_cast<std::int64_t>(Pick(2001) - 1000);
      case 1: return static_cast<std::int64_t>(rng_());
      default: return static_cast<std::uint64_t>(rng_()) | (std::uint64_t{1} << 63);
    }
  }

  Value Double() {
    static const double kInteresting[] = {0.0, -0.0, 1.0, 100.0, 0.5, 1e6, 1e-5, 1e21, 1e-7,
                                          123456.0, 1234567.0, 5e-324, 1.7976931348623157e308,
                                          0.1, 1.0 / 3, -2.5e-300, 9007199254740993.0};
    if (Pick(2) == 0) return kInteresting[Pick(static_cast<int>(std::size(kInteresting)))];
    double d;
    do {
      const std::uint64_t bits = rng_();
      std::memcpy(&d, &bits, sizeof d);
    } while (!std::isfinite(d));
    return d;
  }

  std::mt19937_64 rng_;
};

void ExpectRoundTrip(const Value& value) {
  const std::string text = Encode(value);
  auto back = Decode(text);
  ASSERT_TRUE(back.ok()) << "value: " << value.dump() << "\nyaml:\n" << text << "\n"
                         << errors::Text(back.err());
  EXPECT_EQ(back.value(), value) << "yaml:\n" << text;
  // Strings must come back as strings and numbers as numbers, not merely compare equal.
  EXPECT_EQ(json::Marshal(back.value()), json::Marshal(value)) << "yaml:\n" << text;
}

TEST(RoundTrip, EveryTrickyStringAsValueAndKey) {
  for (const std::string& s : kTrickyStrings) {
    ExpectRoundTrip(Value(s));
    ExpectRoundTrip(Value::object({{s, s}}));
    ExpectRoundTrip(Value::array({s, Value::array({s}), Value::object({{"k", s}})}));
  }
}

TEST(RoundTrip, GeneratedValues) {
  Generator gen(20261221);
  for (int i = 0; i < 20000; ++i) {
    ExpectRoundTrip(gen.Any(4));
    if (HasFailure()) break;  // one shrunk report is more useful than hundreds
  }
}

}  // namespace
}  // namespace kivo::yaml
