/*
 * Checks the text form in both directions, the refusal of near misses, and the fixed bits of
 * random UUIDs.
 */
#include "platform/uuid.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Uuid, ParsesEitherCaseAndFormatsLowerCase) {
  uuid_bytes id;
  ASSERT_TRUE(uuid_parse_text("6E1A9C2B-3d4f-4A5B-8C6D-7E8F9A0B1C2D", id));
  EXPECT_EQ(id[0], 0x6e);
  EXPECT_EQ(id[15], 0x2d);
  char text[UUID_TEXT_LENGTH + 1];
  uuid_format_text(id, text);
  EXPECT_STREQ(text, "6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c2d");
}

TEST(Uuid, RefusesEverythingButTheTextForm) {
  // The last text is 36 characters long with its braces, so the length check lets it through and
  // the digit check must refuse it.
  for (const char *bad : {"", "6e1a9c2b3d4f4a5b8c6d7e8f9a0b1c2d", "6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c2",
                          "6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c2dd", "6e1a9c2b-3d4f-4a5b-8c6d_7e8f9a0b1c2d",
                          "6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1cg2", "{6e1a9c2b-3d4f-4a5b-8c6d-7e8f9a0b1c}"}) {
    // The 9 is a marker: a parser that wrote bytes before finding a late error would overwrite it.
    uuid_bytes id = {9};
    EXPECT_FALSE(uuid_parse_text(bad, id)) << bad;
    EXPECT_EQ(id[0], 9) << "left unchanged";
  }
}

TEST(Uuid, RandomOnesAreVersion4AndDiffer) {
  uuid_bytes first, second;
  ASSERT_TRUE(uuid_generate_v4(first));
  ASSERT_TRUE(uuid_generate_v4(second));
  EXPECT_EQ(first[6] >> 4, 4);
  // The top two bits must be 10, whatever the random rest.
  EXPECT_EQ(first[8] & 0xc0, 0x80);
  EXPECT_NE(memcmp(first, second, sizeof first), 0);
  EXPECT_FALSE(uuid_is_nil(first));
  const uuid_bytes nil = {};
  EXPECT_TRUE(uuid_is_nil(nil));
}

}  // namespace
