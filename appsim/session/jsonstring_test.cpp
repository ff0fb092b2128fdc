/*
 * Checks AppendJsonString byte for byte against nlohmann's own dump in replacing mode. Each test
 * feeds the same input through ours() and byNlohmann() and compares the results. The inputs go
 * from chosen cases, through single bytes and pairs, to long runs and random mixtures.
 */
#include "appsim/session/jsonstring.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace appsim::session {
namespace {

// What the stand-in wrote before it had a writer of its own.
std::string byNlohmann(const std::string& bytes) {
  // No indentation, and non-ASCII text is left unescaped. The replace handler matters: the default
  // one throws on invalid UTF-8.
  return nlohmann::json(bytes).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ours(const std::string& bytes) {
  // Starts from a filled string, so a writer that clears or overwrites out is caught; the 7
  // characters of the prefix are then cut off.
  std::string out = "prefix:";
  AppendJsonString(bytes, out);
  EXPECT_EQ(out.rfind("prefix:", 0), 0u) << "the text before is kept";
  return out.substr(7);
}

TEST(JsonString, WritesWhatNlohmannWrites) {
  const std::string cases[] = {
      "",
      "plain text",
      "quote \" backslash \\ slash / del \x7f",
      "\b\t\n\f\r \x01\x1f\x0b",
      std::string("nul \0 inside", 12),
      "<>& \xe2\x80\xa8 \xe2\x80\xa9",                      // written as they are
      "two \xc3\xa9 three \xe2\x82\xac four \xf0\x9f\x98\x80",  // valid sequences
      "overlong \xc0\xaf \xe0\x80\xaf",
      "surrogate \xed\xa0\x80 above \xf4\x90\x80\x80",
      "cut \xe2\x82 then text",
      "cut at the end \xf0\x9f\x98",
      "lone continuation \x80\xbf and \xff\xfe",
      "mixed \x01 \xe2\x82 \" \xc3",
  };
  for (const auto& c : cases) EXPECT_EQ(ours(c), byNlohmann(c)) << c;
}

TEST(JsonString, EveryByteAndPairOfBytesAsNlohmannWritesThem) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(ours(one), byNlohmann(one)) << a;
    for (int b = 0; b < 256; ++b) {
      // The trailing 'x' puts plain text after the pair, so a sequence can be cut short by text as
      // well as by the end of the input.
      const std::string two = {static_cast<char>(a), static_cast<char>(b), 'x'};
      ASSERT_EQ(ours(two), byNlohmann(two)) << a << " " << b;
    }
  }
}

TEST(JsonString, ByteNeedingCareAtEveryPlaceOfALongRun) {
  const std::string special[] = {"\"", "\\", "\n", "\x1f", " ", "\x7f", "\xc3\xa9", "\xe2\x82", "\xff"};
  for (const auto& c : special) {
    // Offsets 0 and 40 are included, which puts the special bytes before and after the whole run.
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string bytes(40, 'a');
      bytes.insert(at, c);
      ASSERT_EQ(ours(bytes), byNlohmann(bytes)) << at << " " << c;
    }
  }
}

TEST(JsonString, RandomBytesAsNlohmannWritesThem) {
  // The fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 random(7);
  // Mostly text with some high and control bytes, so that runs and sequences alternate.
  const std::string alphabet = "ab \"\\\n\x01\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xed\xa0\xff";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(random() % 64, ' ');
    for (char& c : bytes) c = alphabet[random() % alphabet.size()];
    ASSERT_EQ(ours(bytes), byNlohmann(bytes)) << bytes;
  }
}

}  // namespace
}  // namespace appsim::session
