// Conversion between kivo's JSON values and the jq engine's values.
//
// The engine keeps every number as a double, so on its own it cannot say whether a number
// came from decoded JSON (a double for kivo) or was computed by a query, such as a length
// (an integer for kivo's plain value text). Numbers handed to the engine by ToJv are
// therefore tagged in a spare byte of the engine's value; the engine copies values whole,
// so the tag travels with a number through paths, arrays, objects, sorting and variables,
// while every number the engine makes itself (lengths, arithmetic, literals in the query,
// tonumber) starts untagged. FromJv turns tagged numbers into doubles and untagged
// integral numbers within +-2^53 into integers.
#pragma once

#include <utility>

#include "lib/errors/errors.h"
#include "lib/jq/libjq.h"
#include "lib/json/json.h"

namespace kivo::jq {

// Owns one reference to an engine value.
class Jv {
 public:
  Jv() : v_(jv_invalid()) {}
  explicit Jv(jv v) : v_(v) {}
  Jv(const Jv& other) : v_(jv_copy(other.v_)) {}
  Jv(Jv&& other) noexcept : v_(std::exchange(other.v_, jv_invalid())) {}
  Jv& operator=(Jv other) noexcept {
    std::swap(v_, other.v_);
    return *this;
  }
  ~Jv() { Free(v_); }

  // A new reference for a consuming engine call; this one stays valid.
  jv copy() const { return jv_copy(v_); }
  // Gives up ownership.
  jv release() { return std::exchange(v_, jv_invalid()); }
  // Borrowed view; only for engine calls that do not consume (jv_get_kind and such).
  jv get() const { return v_; }
  jv_kind kind() const { return jv_get_kind(v_); }

 private:
  // jv_invalid() holds nothing: moved-from wrappers are common in tight loops, and the
  // library call for them is not free.
  static void Free(jv v) {
    if (v.kind_flags != JV_KIND_INVALID || v.u.ptr != nullptr) jv_free(v);
  }

  jv v_;
};

// Values nested deeper than this are refused in both directions rather than risking the
// stack (the conversions recurse). jq itself reads no text nested deeper than 256.
inline constexpr int kMaxDepth = 1000;

extern const errors::Error ErrTooDeep;  // "value nested too deeply"

errors::Result<Jv> ToJv(const json::Value& value);
// Invalid values (with or without a message) are not values: they give an error.
errors::Result<json::Value> FromJv(const Jv& value);

// A number as decoded JSON gives it, tagged; and the test for the tag.
jv DecodedNumber(double d);
bool IsDecodedNumber(jv number);

}  // namespace kivo::jq
