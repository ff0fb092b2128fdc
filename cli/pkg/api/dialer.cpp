/*
 * Turns an endpoint setting into a function that opens a connected socket to that endpoint.
 * NewDialContext parses the setting once, dialURL::address() reduces it to a socket path or
 * host:port, and the returned function passes that to Dial, which takes the UNIX or the TCP route.
 * Both routes create a non-blocking socket, hand it to a Conn at once and wait in ConnectBefore
 * until the deadline. A bad setting fails in NewDialContext, while a failed connection shows up
 * when the function is called and carries the DialError that Unreachable looks for.
 */
#include "pkg/api/dialer.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace kivo::api {

const errors::Error ErrUnsupportedScheme = errors::New("unsupported api url scheme");
const errors::Error ErrMissingPort = errors::New("missing port in address");
const errors::Error ErrNamedPipes = errors::New("named pipes are not supported on this system");
const errors::Error ErrIOTimeout = errors::New("i/o timeout");

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Percent-escapes byte by byte so that parsing the URL gives back the same path: "/home/a b%"
// becomes "/home/a%20b%25". Slashes stay as they are.
std::string EscapePath(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char from a non-ASCII path would index outside hex.
  for (unsigned char c : path) {
    bool plain = c > 0x20 && c < 0x7f && c != '%' && c != '?' && c != '#' && c != '"' &&
                 c != '\\' && c != '<' && c != '>' && c != '^' && c != '`' && c != '{' &&
                 c != '|' && c != '}';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

// Non-blocking connect bounded by the deadline. Returns 0 or an error number; ETIMEDOUT
// stands for the deadline.
int ConnectBefore(int fd, const sockaddr* addr, socklen_t len, Deadline deadline) {
  if (connect(fd, addr, len) == 0) return 0;
  // EAGAIN is no connection under way: a UNIX listener's backlog is full (or, for TCP, no
  // local port is free).
  if (errno != EINPROGRESS) return errno;
  for (int round = 0; round < 1000000; ++round) {
    // Rounds down to whole milliseconds, so less than one millisecond left already counts as timed
    // out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd p{fd, POLLOUT, 0};
    // Waits at most a second per round, then looks at the clock again: 2500 ms left gives waits of
    // about 1000, 1000 and 500 ms.
    int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno;
    if (r == 0) continue;
    // A socket also becomes ready when its connect fails, so readiness proves nothing; SO_ERROR
    // holds the outcome, 0 for success.
    int soErr = 0;
    socklen_t soLen = sizeof soErr;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &soLen) != 0) return errno;
    return soErr;
  }
  return ETIMEDOUT;
}

errors::Error ConnectError(const std::string& network, const std::string& address, int err) {
  std::string prefix = "dial " + network + " " + address + ": ";
  if (err == ETIMEDOUT) return errors::Wrap("dial " + network + " " + address, ErrIOTimeout);
  return errors::New(prefix + "connect: " + errors::SystemText(err));
}

errors::Result<Conn> DialUnix(const std::string& path, Deadline deadline) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for a closing zero byte, which the zeroed addr supplies. With a
  // 108-byte sun_path, 107 bytes is the longest path accepted.
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    return errors::New("dial unix " + path + ": connect: invalid argument");
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return errors::New("dial unix " + path + ": socket: " + errors::SystemText(errno));
  // From here the Conn owns fd, so the error return below closes it.
  Conn conn(fd, AF_UNIX);
  int err = ConnectBefore(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr, deadline);
  if (err != 0) return ConnectError("unix", path, err);
  return conn;
}

errors::Result<Conn> DialTCP(const std::string& address, Deadline deadline) {
  // Splits at the last colon because an IPv6 host holds colons itself: "[::1]:80" gives host
  // "[::1]" and service "80", and the brackets come off below, as the resolver takes the bare
  // address.
  auto colon = address.rfind(':');
  if (colon == std::string::npos) {
    return errors::New("dial tcp " + address + ": address " + address + ": missing port in address");
  }
  std::string host = address.substr(0, colon);
  std::string service = address.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The service may be a name as well as a number, which is how "localhost:http" gets its port. An
  // empty host is passed as null, which means loopback here.
  int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (gai == EAI_SERVICE) return errors::New("dial tcp: address " + address + ": unknown port");
  if (gai != 0) {
    return errors::New("dial tcp: lookup " + host + ": " + errors::LowerFirst(gai_strerror(gai)));
  }
  // Keeps the failure of the first address tried; later ones are dropped, so the message names the
  // resolver's preferred address.
  errors::Error first;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    char numeric[NI_MAXHOST] = "", port[NI_MAXSERV] = "";
    getnameinfo(ai->ai_addr, ai->ai_addrlen, numeric, sizeof numeric, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    std::string shown = ai->ai_family == AF_INET6 ? "[" + std::string(numeric) + "]:" + port
                                                  : std::string(numeric) + ":" + port;
    int fd = socket(ai->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      if (!first) first = errors::New("dial tcp " + shown + ": socket: " + errors::SystemText(errno));
      continue;
    }
    Conn conn(fd, ai->ai_family);
    int err = ConnectBefore(fd, ai->ai_addr, ai->ai_addrlen, deadline);
    if (err == 0) {
      freeaddrinfo(found);
      return conn;
    }
    if (!first) first = ConnectError("tcp", shown, err);
    // The deadline is shared by the whole list, so once it has passed the remaining addresses have
    // no time left.
    if (err == ETIMEDOUT) break;
  }
  freeaddrinfo(found);
  return first ? first : errors::New("dial tcp " + address + ": no suitable address found");
}

}  // namespace

Conn::~Conn() {
  if (fd_ >= 0) close(fd_);
}

Conn::Conn(Conn&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), family_(other.family_) {}

Conn& Conn::operator=(Conn&& other) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    family_ = other.family_;
  }
  return *this;
}

// Dialed sockets are non-blocking, so that mode is cleared before the caller takes over. The Conn
// is empty afterwards, and an empty one returns -1.
int Conn::Release() {
  if (fd_ >= 0) {
    int flags = fcntl(fd_, F_GETFL);
    if (flags >= 0) fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  }
  return std::exchange(fd_, -1);
}

errors::Result<std::string> dialURL::address() const {
  const std::string& scheme = url.scheme;
  if (scheme == "unix") return url.DecodedPath();
  bool hasColon = url.host.find(':') != std::string::npos;
  if (scheme == "tcp") {
    if (!hasColon) return ErrMissingPort;
    return url.host;
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
    if (hasColon) return url.host;
    // With no port given, the scheme itself becomes the service name, and DialTCP looks it up when
    // dialing.
    return url.host + ":" + scheme;
  }
  return ErrUnsupportedScheme;
}

errors::Result<std::string> DefaultSocketPath() {
  std::string runtime = Env("XDG_RUNTIME_DIR");
  if (!runtime.empty()) return runtime + "/kivo-cli.sock";
  std::string home = Env("HOME");
  if (!home.empty()) return home + "/.kivo/kivo-cli.sock";
  return errors::New("no default endpoint: neither XDG_RUNTIME_DIR nor HOME is set");
}

errors::Result<std::string> DefaultSetting() {
  auto path = DefaultSocketPath();
  if (!path.ok()) return path.err();
  return "unix://" + EscapePath(path.value());
}

errors::Result<DialFunc> NewDialContext(const std::string& setting) {
  // Tested before parsing, so a pipe path gets its own error instead of a URL error.
  if (setting.size() >= 2 && setting[0] == '\\' && setting[1] == '\\') return ErrNamedPipes;
  auto parsed = ParseURL(setting);
  if (!parsed.ok()) return errors::Wrap("parse url", parsed.err());
  dialURL endpoint{parsed.value()};
  auto address = endpoint.address();
  if (!address.ok()) return errors::Wrap("dial address", address.err());
  std::string network = endpoint.url.scheme == "unix" ? "unix" : "tcp";
  std::string addr = address.value();
  // Captures copies of both strings, so the function can outlive this call and be used repeatedly;
  // each call opens a new connection.
  return DialFunc([network, addr](Deadline deadline) -> errors::Result<Conn> {
    auto conn = Dial(network, addr, deadline);
    if (!conn.ok()) {
      // Keeps the original error as the cause, so a timeout can still be found beneath the
      // DialError.
      return errors::Error(std::make_shared<DialError>("dialcontex: " + conn.err().Message(), conn.err().shared()));
    }
    return conn;
  });
}

bool Unreachable(const errors::Error& err) { return errors::As<DialError>(err) != nullptr; }

errors::Result<Conn> Dial(const std::string& network, const std::string& address,
                          Deadline deadline) {
  if (network == "unix") return DialUnix(address, deadline);
  return DialTCP(address, deadline);
}

}  // namespace kivo::api
