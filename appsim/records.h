// What the stand-in received: every request, and the usage records posted to /telemetry.
#pragma once

#include <mutex>
#include <vector>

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
  std::vector<nlohmann::json> requests_;
  std::vector<nlohmann::json> telemetry_;
};

}  // namespace appsim
