#include "pkg/api/telemetry.h"

#include <atomic>

#include "internal/version/version.h"
#include "lib/json/json.h"
#include "lib/log/log.h"
#include "pkg/api/client.h"
#include "lib/io/io.h"

namespace kivo::api {
namespace {

std::atomic<Clock::rep> telemetryTimeout{
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(2)).count()};

std::string Encode(const telemetry::Payload& payload) {
  json::Value metadata = json::Value::object();
  for (const auto& [key, value] : payload.Metadata) metadata[key] = value;
  json::Value record = json::Value::object();
  record["action"] = payload.Action;
  record["metadata"] = std::move(metadata);
  return json::Marshal(record) + "\n";
}

}  // namespace

void SetTelemetryTimeout(Clock::duration timeout) { telemetryTimeout.store(timeout.count()); }
Clock::duration TelemetryTimeout() { return Clock::duration(telemetryTimeout.load()); }

void SendTelemetry(const telemetry::Payload& payload) {
  auto client = SharedClient();
  if (!client) return;
  Deadline deadline = Clock::now() + TelemetryTimeout();

  // Encoded up front: the record is a few hundred bytes, and an encoder thread would cost more
  // than the rest of a short run. It still goes out as a streamed (chunked) body.
  io::StringReader body(Encode(payload));
  log::Debug("sending telemetry: " + telemetry::FormatPayload(payload));

  Request req;
  req.method = "POST";
  req.url = ParseURL("http://api/telemetry").value();
  req.streamBody = &body;
  req.deadline = deadline;
  req.header.Set("Content-Type", "application/json");
  req.header.Set("User-Agent", version::UserAgent);
  auto sent = client->Do(std::move(req));
  if (!sent.ok()) {
    log::Debug("failed to send telemetry payload: " + errors::Text(sent.err()));
  } else if (sent.value()->statusCode != 200) {
    log::Debug("telemetry http status: " + std::to_string(sent.value()->statusCode));
  }
}

}  // namespace kivo::api
