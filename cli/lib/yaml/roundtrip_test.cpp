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

// Strings that would change if written plainly: words and numbers that resolve to another type,
// YAML indicators, blanks and breaks at the edges, control characters and Unicode line breaks.
// They serve as mapping keys too, where the 1200-character one exceeds the 1024 characters YAML
// allows an implicit key.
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
    "\x7f", "end\\", "\"quoted\"", "'single'", "a'b", "a\"b", "190:20:30", "12:30:45.5",
    "2001-12-14 21:59:43.10 -5", "2001-12-14t21:59:43.10-05:00", "0x_", "1.2.3", "1.0e+400",
    "1e+06", "1E+3", "0:30", "-.nan", "1.5e3",
};

// Pieces that become special when joined, such as "0x" and "1" giving the integer "0x1".
// Multi-byte characters are kept whole, so a joined string stays valid UTF-8.
const std::vector<std::string> kFragments = {
    " ", "\n", ":", "#", "-", "'", "\"", "\\", "\t", "\xC3\xA9", "\x01", "\r", "y", "0", "x", ".",
    "e", "1", "~", "\xC2\x85", "\xE2\x80\xA8", "[", "{", "&", "*", "!", "|", ">", "%", "@", "`",
    "?", ",", "a", "b", "  ", "\n\n", ": ", " #", "yes", "null", "0x", "<<",
};

// All draws advance the one rng_, so a value depends on the seed and on the draws before it.
// Adding, removing or reordering a Pick call changes the values that follow.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  Value Any(int depth) {
    // At depth 0 only the scalar kinds 0 to 5 can be drawn, which ends the recursion. Above that,
    // strings and objects each hold two of the nine numbers and come up twice as often as arrays.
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
        // A key drawn twice overwrites its earlier value, so the object may end up with fewer than
        // n members. Zero draws give an empty object.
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
  // The bounds of the distribution are inclusive, hence n - 1; n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Value Integer() {
    switch (Pick(3)) {
      case 0: return static_cast<std::int64_t>(Pick(2001) - 1000);
      case 1: return static_cast<std::int64_t>(rng_());
      // Setting the top bit gives at least 2^63, which no signed 64-bit integer holds, so this
      // case exercises the unsigned range.
      default: return static_cast<std::uint64_t>(rng_()) | (std::uint64_t{1} << 63);
    }
  }

  Value Double() {
    static const double kInteresting[] = {0.0, -0.0, 1.0, 100.0, 0.5, 1e6, 1e-5, 1e21, 1e-7,
                                          123456.0, 1234567.0, 5e-324, 1.7976931348623157e308,
                                          0.1, 1.0 / 3, -2.5e-300, 9007199254740993.0};
    if (Pick(2) == 0) return kInteresting[Pick(static_cast<int>(std::size(kInteresting)))];
    double d;
    // Random bits reach magnitudes and subnormals that a uniform range would hardly touch.
    // Patterns for infinity or NaN are drawn again, since JSON text has no form for them and NaN
    // would not equal itself.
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
  // A failed ASSERT leaves only this function, not the calling test, so a loop that should stop
  // has to ask HasFailure itself.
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

// A plain scalar read, written and read again: the value it has under YAML 1.1, the form the
// writer gives that value, and the same value back.
TEST(RoundTrip, YAML11ScalarsBothWays) {
  struct Case {
    std::string plain;
    std::string value;  // JSON text
    // The exact text expected from the writer. Doubles with an exponent keep a point and a signed
    // exponent, as in "1.0e+06", because without either the reader would take them for strings.
    std::string written;
  } cases[] = {
      {"1:30", "90", "90"},
      {"-190:20:30", "-685230", "-685230"},
      {"12:30:45.5", "45045.5", "45045.5"},
      {"1.0e+06", "1000000.0", "1.0e+06"},
      {"1.5e-7", "1.5e-7", "1.5e-07"},
      {"15e-1", "\"15e-1\"", "\"15e-1\""},
      {"1.5e+21", "1.5e+21", "1.5e+21"},
      {"1e3", "\"1e3\"", "\"1e3\""},
      {"0x1F", "31", "31"},
      {"0b1_0", "2", "2"},
      {"2001-12-14", "\"2001-12-14\"", "\"2001-12-14\""},
      {"Off", "false", "false"},
      {"~", "null", "null"},
      {"=", "\"=\"", "\"=\""},
      {".inf", "", ".inf"},
      {"-.Inf", "", "-.inf"},
      {".NaN", "", ".nan"},
  };
  for (const auto& c : cases) {
    auto read = DecodeText("k: " + c.plain + "\n");
    ASSERT_TRUE(read.ok()) << c.plain << ": " << errors::Text(read.err());
    const Value& v = read.value()["k"];
    // The infinities and NaN leave value empty, having no JSON text; for them only the written
    // form is checked.
    if (!c.value.empty()) {
      EXPECT_EQ(json::Marshal(v), json::Marshal(json::Parse(c.value).value())) << c.plain;
    }
    const std::string text = Encode(read.value());
    EXPECT_EQ(text, "k: " + c.written + "\n") << c.plain;
    auto again = DecodeText(text);
    ASSERT_TRUE(again.ok()) << text;
    // Comparing the encoded texts instead of the values lets the NaN row pass, as NaN is not equal
    // to itself.
    EXPECT_EQ(Encode(again.value()), text) << c.plain;
  }
}

TEST(RoundTrip, GeneratedValues) {
  // The fixed seed makes a failure repeatable with the same standard library. Depth 4 allows up to
  // four containers inside one another, with scalars at the bottom.
  Generator gen(20261221);
  for (int i = 0; i < 20000; ++i) {
    ExpectRoundTrip(gen.Any(4));
    if (HasFailure()) break;  // one shrunk report is more useful than hundreds
  }
}

}  // namespace
}  // namespace kivo::yaml
