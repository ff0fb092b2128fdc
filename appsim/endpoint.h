// Where the stand-in listens: the endpoint forms kivo's KIVO_CLI_API_SOCKET takes, read here
// on their own so that the stand-in does not depend on kivo's reading of them.
#pragma once

#include <string>

namespace appsim {

struct Endpoint {
  std::string network;  // "unix" or "tcp"
  std::string address;  // a socket path, or host:port
};

// unix:///path (percent escapes decoded), tcp://host:port, http://, https://, ws:// and
// wss://host[:port] (the scheme's port when none is given), or a plain socket path that
// begins with "/" or ".". False with a reason for anything else.
bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error);

// The socket path kivo dials with no setting: $XDG_RUNTIME_DIR/kivo-cli.sock, else
// $HOME/.kivo/kivo-cli.sock; empty when neither variable is set.
std::string DefaultSocketPath();

}  // namespace appsim
