// Value equality for round trips: numbers compare by value whatever their kind (an integer
// read back as a double is the same number), and NaN equals NaN.
#pragma once

#include <cmath>

#include "lib/json/json.h"

inline double NumberOf(const kivo::json::Value& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return static_cast<double>(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
  return v.get<double>();
}

inline bool SameValue(const kivo::json::Value& a, const kivo::json::Value& b) {
  if (a.is_number() && b.is_number()) {
    const double x = NumberOf(a), y = NumberOf(b);
    return x == y || (std::isnan(x) && std::isnan(y));
  }
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!SameValue(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(), jt = b.begin(); it != a.end(); ++it, ++jt) {
      if (it.key() != jt.key() || !SameValue(it.value(), jt.value())) return false;
    }
    return true;
  }
  return a == b;
}
