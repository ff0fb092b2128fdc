// Reading requests from one connection and answering them.
#pragma once

#include <atomic>

#include "appsim/descriptors.h"
#include "appsim/records.h"
#include "appsim/scenario.h"
#include "appsim/upgrade.h"

namespace appsim {

struct ConnectionContext {
  const Scenario& scenario;
  CommandList* commands;  // nullptr without descriptor files
  const UpgradeHandler& upgrade;
  Records& records;
  const std::atomic<bool>& stopping;
  const LogFunc& log;
};

// Serves requests on the connected socket fd (taken over) until the peer leaves, the
// connection is to close, or the server stops.
// connection numbers the connection in the request records.
void ServeConnection(int fd, int family, int connection, ConnectionContext& context);

}  // namespace appsim
