// The usage record of one run and the process-wide reporter that gathers it.
// (Contract header: the api branch fills in the implementation and may add to it.)
#pragma once

#include <map>
#include <string>

#include "lib/io/io.h"

namespace kivo::telemetry {

struct Payload {
  std::string Action;
  std::map<std::string, std::string> Metadata;
};

class Reporter {
 public:
  void Start(io::Reader& in, io::Writer& out);
  void SetMetadata(const std::string& key, const std::string& value);
  void SetAction(const std::string& action);
  void End(bool success);
  // The closed record (after End).
  Payload payload() const;
  // (implementation-defined members follow)
};

// The process-wide reporter, created on first use.
Reporter& Get();
// Drops the process-wide reporter; the next Get creates a fresh one.
void Reset();

}  // namespace kivo::telemetry
