/*
 * Runs UpperCase over ASCII, accented, Greek, Cyrillic and emoji text, over a stray 0xFF byte
 * whose neighbours must still change, and over empty input.
 */
#include "pkg/output/upper.h"

#include <gtest/gtest.h>

namespace kivo::output {
namespace {

TEST(UpperCase, MapsEveryCharacterAndKeepsInvalidBytes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"name", "NAME"},
      {"Status_2 x", "STATUS_2 X"},
      {"état", "ÉTAT"},
      {"straße", "STRAßE"},  // no one-character upper case
      {"αβγ дом", "ΑΒΓ ДОМ"},
      {"😀 ok", "😀 OK"},
      {"a\xff" "b", "A\xff" "B"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UpperCase(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kivo::output
