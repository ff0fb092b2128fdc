/*
 * Checks QuickRead against Document::parse, the full parser, over a table of texts, then fixes
 * which texts it has to take itself and which it has to leave. In the first test a refusal by
 * QuickRead always passes, so a reader that takes too little is noticed by the second test alone.
 */
#include "pkg/plugin/flag/quick_reader.h"

#include <gtest/gtest.h>


namespace kivo::plugin::flag {
namespace {

// Equal dumps can hide different types, such as 20 held as a signed or as an unsigned integer, so
// the types are compared node by node. The walk follows the bounds of a, so b must have the same
// shape.
void ExpectSameKinds(const Document& a, const Document& b, const std::string& text) {
  ASSERT_EQ(a.type(), b.type()) << text;
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) ExpectSameKinds(a[i], b[i], text);
  } else if (a.is_object()) {
    auto ia = a.items().begin();
    auto ib = b.items().begin();
    for (; ia != a.items().end(); ++ia, ++ib) {
      ASSERT_EQ(ia.key(), ib.key()) << text;
      ExpectSameKinds(ia.value(), ib.value(), text);
    }
  }
}

// Whatever the quick reader takes, it reads as the full parser does; whatever the full
// parser refuses, the quick reader refuses too.
TEST(QuickRead, AgreesWithTheFullParser) {
  const std::string texts[] = {
      R"({"use":"x","flags":[{"name":"n","type":"int","value":20,"min":-3}],"isJSON":true})",
      " \t\r\n{ \"a\" : [ 1 , -0 , 0 , true , false , null , \"\" , { } , [ ] ] } \n",
      R"(["esc \" \\ \/ \b \f \n \r \t", "caf\u00e9", "é ✓"])",
      R"({"z":1,"a":2,"m":{"z":[],"a":{}}})",
      R"([999999999999999999, -999999999999999999, 1000000000000000000, 18446744073709551615])",
      R"([1.5, 1e3, -0.0, 2E-2])",
      R"({"a":1,"a":2})",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\"\x7f\"",
      // Refused by both.
      "", " ", "{", "[1,]", "{\"a\":1,}", "[01]", "[-]", "[+1]", "[1.]", "[.5]", "tru", "nul", "[true1]",
      "{\"a\" 1}", "{a:1}", "\"tab\there\"", "\"unterminated", "\"bad \\x escape\"", "[1] [2]", "{} x",
      "[\"\\u12\"]", "'single'",
  };
  for (const std::string& text : texts) {
    // Stays empty when parse throws, which is how a refusal by the full parser is told from a
    // document holding null.
    std::optional<Document> full;
    try {
      full = Document::parse(text);
    } catch (const std::exception&) {
    }
    const std::optional<Document> quick = QuickRead(text);
    if (!full) {
      EXPECT_FALSE(quick) << "taken though the full parser refuses: " << text;
      continue;
    }
    if (!quick) continue;  // left to the full parser
    EXPECT_EQ(quick->dump(), full->dump()) << text;
    ExpectSameKinds(*quick, *full, text);
  }
}

TEST(QuickRead, TakesWhatDescriptorsAreMadeOf) {
  for (const char* text : {R"({"use":"x [a]","env":{"K":"v"},"flags":[{"name":"n","value":-20}]})", "[]", "{}",
                           R"("text")", "null", "123"}) {
    EXPECT_TRUE(QuickRead(text)) << text;
  }
  for (const char* text : {"[1.5]", R"(["\u00e9"])", R"({"a":1,"a":2})", "[1000000000000000000]"}) {
    EXPECT_FALSE(QuickRead(text)) << text;
  }
}

}  // namespace
}  // namespace kivo::plugin::flag
