/*
 * Exercises the dictionary through its public functions: key order, replacement, typed lookup and
 * early stopping. Each test builds and releases its own dictionary.
 */
#include "platform/xpc.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Copies the keys in visiting order; the visitor returns true so that the walk reaches the end.
std::vector<std::string> keys_of(xpc_object_t dict) {
  std::vector<std::string> keys;
  xpc_dictionary_apply(dict, [&](const char *key, xpc_object_t) {
    keys.push_back(key);
    return true;
  });
  return keys;
}

TEST(XpcDictionary, KeepsInsertionOrderAndReplacesInPlace) {
  xpc_object_t dict = xpc_dictionary_create();
  xpc_dictionary_set_uint64(dict, "zeta", 1);
  xpc_dictionary_set_string(dict, "alpha", "a");
  xpc_dictionary_set_int64(dict, "mid", -5);
  // Changes both value and type of the first key, which must keep its place and leave the count at
  // 3.
  xpc_dictionary_set_string(dict, "zeta", "now text");
  EXPECT_EQ(keys_of(dict), (std::vector<std::string>{"zeta", "alpha", "mid"}));
  EXPECT_EQ(xpc_get_type(xpc_dictionary_get_value(dict, "zeta")), XPC_TYPE_STRING);
  EXPECT_STREQ(xpc_dictionary_get_string(dict, "zeta"), "now text");
  EXPECT_EQ(xpc_dictionary_get_count(dict), 3u);
  xpc_release(dict);
}

TEST(XpcDictionary, TypedGettersAnswerOnlyForTheirType) {
  xpc_object_t dict = xpc_dictionary_create();
  const uuid_bytes id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The largest 64-bit unsigned value would show any detour through a signed or narrower type.
  xpc_dictionary_set_uint64(dict, "u", 18446744073709551615ull);
  xpc_dictionary_set_int64(dict, "i", -9);
  xpc_dictionary_set_uuid(dict, "id", id);
  EXPECT_EQ(xpc_dictionary_get_uint64(dict, "u"), 18446744073709551615ull);
  EXPECT_EQ(xpc_dictionary_get_int64(dict, "i"), -9);
  // The key exists but holds a signed value, so the getter answers 0 rather than converting -9.
  EXPECT_EQ(xpc_dictionary_get_uint64(dict, "i"), 0u);
  EXPECT_EQ(xpc_dictionary_get_string(dict, "u"), nullptr);
  EXPECT_EQ(xpc_dictionary_get_uuid(dict, "missing"), nullptr);
  ASSERT_NE(xpc_dictionary_get_uuid(dict, "id"), nullptr);
  EXPECT_EQ(memcmp(xpc_dictionary_get_uuid(dict, "id"), id, sizeof id), 0);
  xpc_release(dict);
}

TEST(XpcDictionary, ApplyStopsWhenTheVisitorSaysSo) {
  xpc_object_t dict = xpc_dictionary_create();
  for (const char *key : {"a", "b", "c"}) xpc_dictionary_set_bool(dict, key, true);
  int visited = 0;
  // The visitor returns true at "a" (1 < 2) and false at "b" (2 < 2), so "c" is never visited.
  EXPECT_FALSE(xpc_dictionary_apply(dict, [&](const char *, xpc_object_t) { return ++visited < 2; }));
  EXPECT_EQ(visited, 2);
  xpc_release(dict);
}

}  // namespace
