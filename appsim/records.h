// What the stand-in received: every request, and the usage records posted to /telemetry.
#pragma once

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace appsim {

class Records {
 public:
  void AddRequest(nlohmann::json request);
  void AddTelemetry(nlohmann::json record);
  nlohmann::json Requests() const;
  nlohmann::json Telemetry() const;
  void Clear();

 private:
  mutable std::mutex mu_;
  // Oldest first; the oldest go once the lists are full, so dropping must not shift the rest.
  std::deque<nlohmann::json> requests_;
  std::deque<nlohmann::json> telemetry_;
};

}  // namespace appsim
