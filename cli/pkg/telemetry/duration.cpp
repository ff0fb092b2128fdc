/*
 * Writes a duration in the largest unit that fits, from ns up to hours, and hands the fraction to
 * Fixed. The sign is split off first, so all the arithmetic is unsigned.
 */
#include "pkg/telemetry/duration.h"

#include <cstdint>

namespace kivo::telemetry {
namespace {

// value / 10^digits as decimal text with trailing fraction zeros dropped.
std::string Fixed(std::uint64_t value, int digits) {
  std::uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  std::string out = std::to_string(value / scale);
  std::uint64_t frac = value % scale;
  if (frac == 0) return out;
  std::string f = std::to_string(frac);
  // Restores the zeros lost in the number: 1050000 with 6 digits leaves 50000, padded to 050000
  // and trimmed to 05, giving 1.05.
  f.insert(0, static_cast<std::size_t>(digits) - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

std::string DurationText(std::chrono::nanoseconds d) {
  std::int64_t ns = d.count();
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Adding 1 before negating avoids overflow for the smallest 64-bit value, which has no positive
  // counterpart.
  std::uint64_t u = negative ? static_cast<std::uint64_t>(-(ns + 1)) + 1 : static_cast<std::uint64_t>(ns);
  std::string out;
  if (u < 1000) {
    out = std::to_string(u) + "ns";
  } else if (u < 1000000) {
    out = Fixed(u, 3) + "\u00b5s";
  } else if (u < 1000000000) {
    out = Fixed(u, 6) + "ms";
  } else {
    std::uint64_t secondsPart = u % 60000000000ULL;
    std::uint64_t minutes = u / 60000000000ULL;
    std::uint64_t hours = minutes / 60;
    minutes %= 60;
    if (hours > 0) out += std::to_string(hours) + "h";
    // Zero minutes are written once there are hours, as in 1h0m0s.
    if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
    out += Fixed(secondsPart, 9) + "s";
  }
  return negative ? "-" + out : out;
}

}  // namespace kivo::telemetry
