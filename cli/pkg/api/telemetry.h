// The upload of the usage record to the desktop application.
#pragma once

#include "pkg/api/dialer.h"
#include "pkg/telemetry/reporter.h"

namespace kivo::api {

// Posts the record as JSON to http://api/telemetry through the shared client, when one
// exists, within the telemetry deadline. Failures are only logged at debug level.
void SendTelemetry(const telemetry::Payload& payload);

// The telemetry deadline, 2 seconds unless a test shortens it.
void SetTelemetryTimeout(Clock::duration timeout);
Clock::duration TelemetryTimeout();

}  // namespace kivo::api
