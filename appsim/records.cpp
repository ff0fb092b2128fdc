/*
 * Keeps two capped lists, requests and telemetry, under one mutex. Readers get a JSON copy, so
 * later additions do not change what they hold.
 */
#include "appsim/records.h"

namespace appsim {
namespace {

// A long-running stand-in keeps the most recent records only.
constexpr std::size_t kMaxRecords = 10000;

void Append(std::deque<nlohmann::json>& list, nlohmann::json item) {
  // The oldest record makes room: number 10001 pushes out number 1. Append takes no lock, so the
  // caller must hold mu_.
  if (list.size() >= kMaxRecords) list.pop_front();
  list.push_back(std::move(item));
}

}  // namespace

void Records::AddRequest(nlohmann::json request) {
  std::lock_guard<std::mutex> lock(mu_);
  Append(requests_, std::move(request));
}

void Records::AddTelemetry(nlohmann::json record) {
  std::lock_guard<std::mutex> lock(mu_);
  Append(telemetry_, std::move(record));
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
  // One lock covers both lists, so no other call finds just one of them emptied.
  std::lock_guard<std::mutex> lock(mu_);
  requests_.clear();
  telemetry_.clear();
}

}  // namespace appsim
