/*
 * Reads an endpoint setting into a network and an address, and builds the default socket path from
 * the environment. ParseEndpoint tries plain paths first, then splits at "://" and chooses by
 * scheme; only the path of a unix URL goes through PercentDecode. On false, use the error text and
 * not the endpoint, which may be partly filled.
 */
#include "appsim/endpoint.h"

#include <cstdlib>

namespace appsim {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool PercentDecode(const std::string& text, std::string& out, std::string& error) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must exist before they are read: for "%4" at the end high is -1, which makes low
    // -1 too, and the escape is refused.
    const int high = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? HexValue(text[i + 2]) : -1;
    if (low < 0) {
      error = "invalid URL escape \"" + text.substr(i, 3) + "\"";
      return false;
    }
    // "%2F" gives 2 * 16 + 15 = 47, a slash.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

}  // namespace

bool ParseEndpoint(const std::string& text, Endpoint& endpoint, std::string& error) {
  if (!text.empty() && (text[0] == '/' || text[0] == '.')) {
    endpoint = {"unix", text};
    return true;
  }
  if (text.rfind("\\\\", 0) == 0) {
    error = "named pipes are not supported on this system";
    return false;
  }
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos) {
    error = text + ": not an endpoint (unix:///path, tcp://host:port or a socket path)";
    return false;
  }
  const std::string scheme = text.substr(0, sep);
  std::string rest = text.substr(sep + 3);
  // Cut before decoding, so that an escaped "%3F" or "%23" stays part of a socket path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::size_t slash = rest.find('/');
  const std::string host = rest.substr(0, slash);
  if (scheme == "unix") {
    if (slash == std::string::npos) {
      error = text + ": no socket path";
      return false;
    }
    endpoint.network = "unix";
    return PercentDecode(rest.substr(slash), endpoint.address, error);
  }
  // An IPv6 host has colons of its own: "[::1]" ends in a bracket and has no port, "[::1]:80" has
  // one.
  const bool hasPort = host.rfind(':') != std::string::npos && host.back() != ']';
  if (scheme == "tcp") {
    if (!hasPort) {
      error = text + ": missing port in address";
      return false;
    }
    endpoint = {"tcp", host};
    return true;
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    // Without a port the scheme name takes its place: host "box" under http becomes "box:http".
    endpoint = {"tcp", hasPort ? host : host + ":" + scheme};
    return true;
  }
  error = text + ": unsupported api url scheme";
  return false;
}

std::string DefaultSocketPath() {
  if (const std::string runtime = Env("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime + "/kivo-cli.sock";
  if (const std::string home = Env("HOME"); !home.empty()) return home + "/.kivo/kivo-cli.sock";
  return "";
}

}  // namespace appsim
