// What the stand-in received: every request, and the usage records posted to /telemetry.
#pragma once

#include <deque>
#include <mutex>

#include <nlohmann/json.hpp>

namespace appsim {

// The records of one kind, oldest first. A long-running stand-in keeps the most recent
// kMax only; a deque, so that dropping the oldest does not shift the rest.
class RecordList {
 public:
  static constexpr std::size_t kMax = 10000;

  void Add(nlohmann::json record) {
    std::lock_guard<std::mutex> lock(mu_);
    if (list_.size() >= kMax) list_.pop_front();
    list_.push_back(std::move(record));
  }
  nlohmann::json All() const {
    std::lock_guard<std::mutex> lock(mu_);
    return nlohmann::json(list_);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    list_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::deque<nlohmann::json> list_;
};

struct Records {
  RecordList requests;
  RecordList telemetry;
};

}  // namespace appsim
