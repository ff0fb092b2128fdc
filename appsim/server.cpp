/*
 * Accepts connections on a Unix or TCP socket and gives each its own thread until a stop
 * descriptor fires. Listen has to succeed before Serve is called. Serve's loop polls, joins
 * threads that have finished and starts new ones; connections_ and the keepFd in each entry are
 * shared with those threads under connMu_. To stop, Serve raises stopping_, closes the listening
 * socket, shuts down the open connections so that blocked threads wake, and joins them all.
 */
#include "appsim/server.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "appsim/handler.h"

namespace appsim {

// One accepted connection. Its thread sets done as the last step, so a join after that hardly
// waits.
struct Server::Connection {
  int keepFd = -1;  // our own reference to the socket, so that Stop can shut it down
  std::atomic<bool> done{false};
  std::thread thread;
};

namespace {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// True when something accepts connections at the path.
bool SomeoneListens(const sockaddr_un& addr) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A socket file whose server has died refuses the connection, so only a live listener gives
  // true.
  bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

Server::Server(ServerOptions options) : options_(std::move(options)) {}

Server::~Server() {
  // Serve leaves -1 here after closing, so the descriptor is not closed twice.
  if (listenFd_ >= 0) close(listenFd_);
}

bool Server::Listen(std::string& error) {
  if (options_.network == "unix") {
    const std::string& path = options_.address;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte must be left for the closing zero: where sun_path has 108 bytes, the longest path
    // is 107.
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
      error = "socket path is empty or too long: " + path;
      return false;
    }
    std::memcpy(addr.sun_path, path.data(), path.size());
    struct stat st {};
    // lstat judges a symbolic link itself, so one is refused even if it leads to a socket.
    if (lstat(path.c_str(), &st) == 0) {
      if (!S_ISSOCK(st.st_mode)) {
        error = path + " exists and is not a socket";
        return false;
      }
      if (SomeoneListens(addr)) {
        error = "another server is listening on " + path;
        return false;
      }
      unlink(path.c_str());  // left behind by a server that did not stop cleanly
    }
    // Bound under a name of its own and renamed into place once it listens, so that whoever
    // sees the path can connect. A path too long for that name is bound where it is.
    const std::string staging = path + "." + std::to_string(getpid()) + ".new";
    // With 108 bytes and pid 1234, ".1234.new" adds 9, so paths of up to 98 bytes are staged.
    const bool staged = staging.size() < sizeof addr.sun_path;
    const std::string& bound = staged ? staging : path;
    std::memcpy(addr.sun_path, bound.c_str(), bound.size() + 1);
    listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) return error = Errno("socket"), false;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      return error = Errno("bind " + bound), false;
    }
    // A rename keeps device and inode, so Serve can later tell this socket file from a
    // successor's.
    if (stat(bound.c_str(), &st) == 0) {
      socketDev_ = st.st_dev;
      socketIno_ = st.st_ino;
    }
    if (listen(listenFd_, 64) != 0) {
      error = Errno("listen");
      unlink(bound.c_str());
      return false;
    }
    if (staged && rename(staging.c_str(), path.c_str()) != 0) {
      error = Errno("rename " + staging + " to " + path);
      unlink(staging.c_str());
      return false;
    }
    boundAddress_ = path;
    return true;
  } else {
    // The last colon splits: "[::1]:9000" gives "[::1]" and "9000", and the host then loses its
    // brackets.
    auto colon = options_.address.rfind(':');
    std::string host = options_.address.substr(0, colon);
    std::string port = colon == std::string::npos ? "" : options_.address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    // With AI_PASSIVE a null host gives the wildcard address, so ":9000" is not tied to one
    // interface.
    int gai = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0) return error = "resolve " + options_.address + ": " + gai_strerror(gai), false;
    listenFd_ = socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (listenFd_ >= 0) setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (listenFd_ < 0 || bind(listenFd_, found->ai_addr, found->ai_addrlen) != 0) {
      error = Errno("bind " + options_.address);
      freeaddrinfo(found);
      return false;
    }
    freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    // Asked of the socket, so that with port 0 the endpoint shows the port the system chose.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    char numeric[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), len, numeric, sizeof numeric, service, sizeof service,
                NI_NUMERICHOST | NI_NUMERICSERV);
    boundAddress_ = bound.ss_family == AF_INET6 ? "[" + std::string(numeric) + "]:" + service
                                                : std::string(numeric) + ":" + service;
  }
  if (listen(listenFd_, 64) != 0) return error = Errno("listen"), false;
  return true;
}

std::string Server::Endpoint() const {
  return options_.network == "unix" ? "unix://" + boundAddress_ : "tcp://" + boundAddress_;
}

void Server::Reap(bool all) {
  // Finished connections are moved out first and joined without the lock: a thread needs connMu_
  // for its last steps, so joining under it would deadlock.
  std::list<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connMu_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->done.load()) {
        finished.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void Server::Serve(int stopFd) {
  std::optional<CommandList> commands;
  if (options_.commands) commands.emplace(*options_.commands);
  // The threads use this context by reference; it outlives them because Reap(true) joins them
  // before Serve returns.
  ConnectionContext context{options_.scenario, commands ? &*commands : nullptr, options_.upgrade, records_,
                            stopping_, options_.log};
  int accepted = 0;
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
    // Wakes each second so that finished threads are joined even when nobody connects.
    int r = poll(fds, 2, 1000);
    if (r < 0 && errno != EINTR) {
      options_.log(Errno("poll"));
      break;
    }
    Reap(false);
    if (fds[1].revents != 0) break;
    if (r <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_unique<Connection>();
    conn->keepFd = dup(fd);
    int family = options_.network == "unix" ? AF_UNIX : peer.ss_family;
    // Reap runs on this same thread, so it cannot meet the entry before its thread is set.
    Connection* raw = conn.get();
    {
      std::lock_guard<std::mutex> lock(connMu_);
      connections_.push_back(std::move(conn));
    }
    int number = ++accepted;
    raw->thread = std::thread([this, raw, fd, family, number, &context] {
      ServeConnection(fd, family, number, context);
      // Our reference would keep the peer's connection open after the socket is closed.
      std::lock_guard<std::mutex> lock(connMu_);
      // Closed under the lock so that the stop loop cannot shut down a reused descriptor number.
      close(raw->keepFd);
      raw->keepFd = -1;
      raw->done.store(true);
    });
  }
  stopping_.store(true);
  close(listenFd_);
  listenFd_ = -1;
  if (options_.network == "unix") {
    struct stat st {};
    // Only our own socket file: another server may have replaced it since.
    if (stat(boundAddress_.c_str(), &st) == 0 && st.st_dev == socketDev_ && st.st_ino == socketIno_) {
      unlink(boundAddress_.c_str());
    }
  }
  {
    std::lock_guard<std::mutex> lock(connMu_);
    for (auto& c : connections_) {
      // Closing our reference would not disturb the thread's own; shutdown ends the connection for
      // both.
      if (c->keepFd >= 0) shutdown(c->keepFd, SHUT_RDWR);
    }
  }
  Reap(true);
}

}  // namespace appsim
