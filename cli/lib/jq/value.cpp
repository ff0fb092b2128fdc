/*
 * Converts between JSON documents and engine values, in both directions by recursion that carries
 * its depth and gives up past kMaxDepth. The engine holds numbers as doubles, so a tag in a spare
 * byte records which ones were written as floating-point. On the way back a tagged number stays a
 * double, while an untagged whole number becomes an integer if it is small enough to be exact.
 */
#include "lib/jq/value.h"

#include <cmath>
#include <string>

namespace kivo::jq {

// A failed conversion passes this up unchanged from whatever level found it, so callers can test
// for it with errors::Is.
const errors::Error ErrTooDeep = errors::New("value nested too deeply");

namespace {

// The spare byte of a number value; the engine's own numbers leave it zero.
constexpr unsigned char kDecodedTag = 0x4b;

// Integers beyond this cannot all be told apart as doubles.
constexpr double kMaxExactInteger = 9007199254740992.0;  // 2^53

// The outermost value is at depth 0, so a number inside kMaxDepth arrays still passes and one
// level more is refused. On an early return, out frees what was built so far.
errors::Result<Jv> ToJvAt(const json::Value& value, int depth) {
  if (depth > kMaxDepth) return ErrTooDeep;
  switch (value.type()) {
    case json::Value::value_t::null:
    case json::Value::value_t::discarded:
      return Jv(jv_null());
    case json::Value::value_t::boolean:
      return Jv(jv_bool(value.get<bool>()));
    case json::Value::value_t::number_integer:
      // Beyond 2^53 neighbouring integers merge: 9007199254740993 becomes 9007199254740992. The
      // number is left untagged, so a small one returns as an integer.
      return Jv(jv_number(static_cast<double>(value.get<std::int64_t>())));
    case json::Value::value_t::number_unsigned:
      return Jv(jv_number(static_cast<double>(value.get<std::uint64_t>())));
    case json::Value::value_t::number_float:
      return Jv(DecodedNumber(value.get<double>()));
    case json::Value::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return Jv(jv_string_sized(s.data(), static_cast<int>(s.size())));
    }
    case json::Value::value_t::binary: {
      // The engine has no binary kind, so the bytes 1 and 255 become the array [1,255].
      Jv out(jv_array());
      for (auto byte : value.get_binary()) {
        out = Jv(jv_array_append(out.release(), jv_number(byte)));
      }
      return out;
    }
    case json::Value::value_t::array: {
      // This reserves room but the array starts empty, so appending fills it from index 0.
      Jv out(jv_array_sized(static_cast<int>(value.size())));
      for (const auto& element : value) {
        auto converted = ToJvAt(element, depth + 1);
        if (!converted.ok()) return converted.err();
        out = Jv(jv_array_append(out.release(), converted.value().release()));
      }
      return out;
    }
    case json::Value::value_t::object: {
      Jv out(jv_object());
      for (const auto& [key, member] : value.items()) {
        auto converted = ToJvAt(member, depth + 1);
        if (!converted.ok()) return converted.err();
        // jv_object_set consumes the object, the key and the value and returns the object to use
        // from then on, hence the releases and the reassignment.
        out = Jv(jv_object_set(out.release(),
                               jv_string_sized(key.data(), static_cast<int>(key.size())),
                               converted.value().release()));
      }
      return out;
    }
  }
  return Jv(jv_null());
}

// Untagged 3.0 gives the integer 3, while 2.5, 2^60 and infinity stay doubles. The range check
// must come before the cast, which is undefined for a double that does not fit the integer type.
// An untagged -0.0 becomes plain 0.
json::Value NumberFromJv(jv number) {
  double d = jv_number_value(number);
  if (!IsDecodedNumber(number) && std::isfinite(d) && std::trunc(d) == d &&
      std::fabs(d) <= kMaxExactInteger) {
    return json::Value(static_cast<std::int64_t>(d));
  }
  return json::Value(d);
}

// Borrows v and does not free it. Calls that consume their argument get a copy, while the object
// iteration functions just read v.
errors::Result<json::Value> FromJvAt(jv v, int depth) {
  if (depth > kMaxDepth) return ErrTooDeep;
  switch (jv_get_kind(v)) {
    case JV_KIND_INVALID:
      return errors::New("invalid value");
    case JV_KIND_NULL:
      return json::Value(nullptr);
    case JV_KIND_FALSE:
      return json::Value(false);
    case JV_KIND_TRUE:
      return json::Value(true);
    case JV_KIND_NUMBER:
      return NumberFromJv(v);
    case JV_KIND_STRING:
      return json::Value(std::string(jv_string_value(v),
                                     static_cast<std::size_t>(jv_string_length_bytes(jv_copy(v)))));
    case JV_KIND_ARRAY: {
      json::Value out = json::Value::array();
      int n = jv_array_length(jv_copy(v));
      for (int i = 0; i < n; i++) {
        // The element is a reference of its own, freed at the end of each round.
        Jv element(jv_array_get(jv_copy(v), i));
        auto converted = FromJvAt(element.get(), depth + 1);
        if (!converted.ok()) return converted.err();
        out.push_back(std::move(converted).value());
      }
      return out;
    }
    case JV_KIND_OBJECT: {
      json::Value out = json::Value::object();
      for (int it = jv_object_iter(v); jv_object_iter_valid(v, it); it = jv_object_iter_next(v, it)) {
        Jv key(jv_object_iter_key(v, it));
        Jv member(jv_object_iter_value(v, it));
        auto converted = FromJvAt(member.get(), depth + 1);
        if (!converted.ok()) return converted.err();
        std::string name(jv_string_value(key.get()),
                         static_cast<std::size_t>(jv_string_length_bytes(key.copy())));
        out[std::move(name)] = std::move(converted).value();
      }
      return out;
    }
  }
  return errors::New("invalid value");
}

}  // namespace

// The tag is part of the value's struct and so travels with copies of it, but a number computed
// from it is a new one without the tag.
jv DecodedNumber(double d) {
  jv n = jv_number(d);
  n.pad_ = kDecodedTag;
  return n;
}

bool IsDecodedNumber(jv number) {
  return jv_get_kind(number) == JV_KIND_NUMBER && number.pad_ == kDecodedTag;
}

errors::Result<Jv> ToJv(const json::Value& value) { return ToJvAt(value, 0); }

errors::Result<json::Value> FromJv(const Jv& value) { return FromJvAt(value.get(), 0); }

}  // namespace kivo::jq
