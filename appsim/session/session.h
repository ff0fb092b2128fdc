// The stand-in's remote-command runner: serves one WebSocket session per upgraded
// connection, running the scenario's local program for the requested command.
#pragma once

#include <nlohmann/json.hpp>

#include "appsim/upgrade.h"

namespace appsim::session {

// scenario is the whole scenario document; its "session" member (README.md) says which
// program serves which command and how the session misbehaves. A scenario without it
// knows no commands.
UpgradeHandler MakeHandler(const nlohmann::json& scenario, LogFunc log);

}  // namespace appsim::session
