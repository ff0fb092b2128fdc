/*
 * Checks the scanner in two ways. A table of hand-written inputs fixes which ones it takes and
 * compares each accepted result with the general reader's, so the two readers cannot drift apart
 * unnoticed. A loop over random text then checks that strings escaped by the JSON encoder are
 * accepted and come back whole.
 */
#include "pkg/ws/compactenvelope.h"

#include <gtest/gtest.h>

#include <random>

#include "lib/json/json.h"
#include "lib/json/utf8.h"

namespace kivo::ws {
namespace {

struct ScanCase {
  const char* name;
  std::string input;
  bool scanned;  // false: left to the general reader
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

// Whatever the scan reads must be what the general reader reads.
TEST_P(Scan, ReadsTheCompactFormAsTheGeneralReaderDoes) {
  const ScanCase& c = GetParam();
  std::optional<CompactEnvelope> e = ScanCompactEnvelope(c.input);
  ASSERT_EQ(e.has_value(), c.scanned);
  // A refused input ends here: the table records only the refusal, not what the general reader
  // makes of it.
  if (!e) return;
  auto doc = json::Parse(c.input);
  ASSERT_TRUE(doc.ok()) << doc.err().Message();
  EXPECT_EQ(e->type, doc.value()["type"].get<std::string>());
  EXPECT_EQ(e->data, doc.value()["data"].get<std::string>());
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scan,
    ::testing::Values(
        ScanCase{"Plain", R"({"type":"stdout","data":"hello"})", true},
        ScanCase{"EmptyData", R"({"type":"stdout","data":""})", true},
        ScanCase{"ShortEscapes", R"({"type":"stderr","data":"a\"b\\c\/d\b\f\n\r\t"})", true},
        ScanCase{"UnicodeEscapes", R"({"type":"stdout","data":"\u003c\u00e9\u20AC\u0000x"})",
                 true},
        ScanCase{"RawMultibyte", "{\"type\":\"stdout\",\"data\":\"\xc3\xa9\xe2\x82\xac\"}", true},
        ScanCase{"SurrogatePair", R"({"type":"stdout","data":"\ud83d\ude00"})", false},
        ScanCase{"LoneSurrogate", R"({"type":"stdout","data":"\ud83d"})", false},
        ScanCase{"InvalidUtf8", "{\"type\":\"stdout\",\"data\":\"\xff\"}", false},
        ScanCase{"RawControlByte", "{\"type\":\"stdout\",\"data\":\"a\nb\"}", false},
        ScanCase{"UnknownEscape", R"({"type":"stdout","data":"\x41"})", false},
        ScanCase{"ShortUnicodeEscape", R"({"type":"stdout","data":"\u12"})", false},
        ScanCase{"BadHexDigit", R"({"type":"stdout","data":"\u12g4"})", false},
        ScanCase{"NullData", R"({"type":"stdout","data":null})", false},
        ScanCase{"Whitespace", R"({"type": "stdout","data":"x"})", false},
        ScanCase{"OtherOrder", R"({"data":"x","type":"stdout"})", false},
        ScanCase{"ExtraMember", R"({"type":"stdout","data":"x","extra":1})", false},
        ScanCase{"TrailingText", R"({"type":"stdout","data":"x"} )", false},
        ScanCase{"Unterminated", R"({"type":"stdout","data":"x)", false},
        ScanCase{"EscapeAtTheEnd", R"({"type":"stdout","data":"x\)", false}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// Envelopes as the shared encoder writes them, over random text, come back unchanged.
TEST(Scan, EncodedTextComesBack) {
  // The fixed seed gives the same inputs on every run, so a failing round can be repeated.
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 299, so an empty string can come up too.
    std::string bytes(random() % 300, '\0');
    for (char& b : bytes) b = static_cast<char>(random() % 256);
    // Random bytes are seldom valid UTF-8, which the scan refuses, so the text is made valid first
    // and the result is compared with it, not with the raw bytes.
    const std::string text = json::utf8::Sanitize(bytes);
    const std::string envelope =
        R"({"type":"stdout","data":)" + json::Marshal(json::Value(text)) + "}";
    std::optional<CompactEnvelope> e = ScanCompactEnvelope(envelope);
    // Stops the test before e is dereferenced without a value, and prints the envelope that was
    // refused.
    ASSERT_TRUE(e.has_value()) << envelope;
    EXPECT_EQ(e->data, text);
  }
}

}  // namespace
}  // namespace kivo::ws
