// The usage record of one run and the process-wide reporter that gathers it.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include "lib/io/io.h"

namespace kivo::telemetry {

struct Payload {
  std::string Action;
  std::map<std::string, std::string> Metadata;
};

// The record with its field names, as "{Action:api get Metadata:map[arch:amd64 ...]}".
std::string FormatPayload(const Payload& payload);

class Reporter {
 public:
  Reporter() = default;
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // Records the start time and collects the build and terminal facts.
  void Start(io::Reader& in, io::Writer& out);
  void SetMetadata(const std::string& key, const std::string& value);
  // Sets the action and "msSetupDuration".
  void SetAction(const std::string& action);
  // Sets "success" and "msDuration".
  void End(bool success);
  // The closed record (after End).
  Payload payload() const;

 private:
  void collectDefaultMetadata();
  void collectTerminalMetadata();

  std::chrono::steady_clock::time_point startTime;
  Payload payload_;
  io::Reader* in = nullptr;
  io::Writer* out = nullptr;
  mutable std::mutex mu;  // guards the metadata map
};

// The process-wide reporter, created on first use.
Reporter& Get();
// Drops the process-wide reporter; the next Get creates a fresh one.
void Reset();

// True when /proc/version can be read and contains "Microsoft".
bool isWSL();
// Whether a version text names a pre-release (it contains a hyphen).
bool isPreRelease(const std::string& version);

}  // namespace kivo::telemetry
