#include "appsim/records.h"

namespace appsim {

void Records::AddRequest(nlohmann::json request) {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.push_back(std::move(request));
}

void Records::AddTelemetry(nlohmann::json record) {
  std::lock_guard<std::mutex> lock(mu_);
  telemetry_.push_back(std::move(record));
}

nlohmann::json Records::Requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return nlohmann::json(requests_);
}

nlohmann::json Records::Telemetry() const {
  std::lock_guard<std::mutex> lock(mu_);
  return nlohmann::json(telemetry_);
}

void Records::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  telemetry_.clear();
}

}  // namespace appsim
