// The text form of a duration: "0s", "153.2547ms", "2.5s", "1m30s", "1h0m0s".
#pragma once

#include <chrono>
#include <string>

namespace kivo::telemetry {

std::string DurationText(std::chrono::nanoseconds d);

}  // namespace kivo::telemetry
