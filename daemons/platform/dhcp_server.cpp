#include "platform/dhcp_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/thread.h"

namespace {

// How long dnsmasq may take to bind its sockets and write its pid file.
constexpr auto READY_WAIT = std::chrono::seconds(10);
// How long dnsmasq may take to end after SIGTERM before it is killed.
constexpr int STOP_WAIT_MILLISECONDS = 5000;
// A server that dies this many times in a row within RESTART_WINDOW is given up.
constexpr int RESTART_LIMIT = 5;
constexpr auto RESTART_WINDOW = std::chrono::seconds(60);

std::vector<std::string> dnsmasq_argv(const dhcp_server_config &config) {
  const ipv4_subnet &subnet = config.subnet;
  std::string gateway = ipv4_text(subnet.gateway);
  std::vector<std::string> argv = {
      config.program,
      "--keep-in-foreground",
      "--conf-file=/dev/null",  // never the system's /etc/dnsmasq.conf
      "--interface=" + config.device,
      "--except-interface=lo",
      "--bind-dynamic",
      "--pid-file=" + dhcp_server_pid_file(config.run_dir),
      "--dhcp-leasefile=" + dhcp_server_lease_file(config.run_dir),
      "--dhcp-range=" + ipv4_text(subnet.first) + "," + ipv4_text(subnet.last) + "," +
          ipv4_text(subnet.mask) + ",1h",
      "--dhcp-option=option:router," + gateway,
      "--dhcp-option=option:dns-server," + gateway,
      "--dhcp-authoritative",
      "--log-facility=-",
  };
  if (!config.forward_dns) argv.push_back("--no-resolv");
  if (config.advertised) {
    argv.push_back("--enable-ra");
    argv.push_back("--dhcp-range=" + ipv6_prefix_text(*config.advertised) + ",ra-only,64");
    // A router lifetime of 0: addresses on the link, but no default route through the host.
    if (!config.default_router) argv.push_back("--ra-param=" + config.device + ",60,0");
  }
  if (getenv("DEBUG") == nullptr) {
    argv.push_back("--quiet-dhcp");
    argv.push_back("--quiet-dhcp6");
    argv.push_back("--quiet-ra");
  }
  if (!config.extra_conf.empty()) argv.push_back("--conf-file=" + config.extra_conf);
  return argv;
}

// Process descriptors, so that a signal never reaches a recycled pid.
int pidfd_open(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }
bool pidfd_signal(int pidfd, int signal) { return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0; }

pid_t pid_in_file(const std::string &path) {
  std::ifstream file(path);
  long pid = 0;
  return (file >> pid) ? static_cast<pid_t>(pid) : -1;
}

}  // namespace

struct dhcp_server {
  dhcp_server_config config;
  int stop_fd = -1;
  std::thread supervisor;
  std::mutex mutex;
  std::condition_variable ready_changed;
  bool settled = false;  // the first start has succeeded or failed
  std::string start_error;
};

namespace {

// One run of dnsmasq until it serves: its pid and pidfd, or -1 with the reason.
struct running {
  pid_t pid = -1;
  int pidfd = -1;
};

running launch(dhcp_server *server, std::string *error) {
  unlink(dhcp_server_pid_file(server->config.run_dir).c_str());
  running child;
  child.pid = spawn_child(dnsmasq_argv(server->config));
  if (child.pid < 0) {
    *error = "dnsmasq could not be started: " + std::string(strerror(errno));
    return {};
  }
  child.pidfd = pidfd_open(child.pid);
  auto deadline = std::chrono::steady_clock::now() + READY_WAIT;
  for (;;) {
    if (pid_in_file(dhcp_server_pid_file(server->config.run_dir)) == child.pid) return child;
    struct pollfd died = {child.pidfd, POLLIN, 0};
    if (child.pidfd < 0 || poll(&died, 1, 20) > 0 || std::chrono::steady_clock::now() > deadline) {
      // Not yet reaped, so the pid is still this child's.
      if (child.pidfd < 0 || died.revents == 0) kill(child.pid, SIGKILL);
      int status = wait_child(child.pid);
      if (child.pidfd >= 0) close(child.pidfd);
      *error = "dnsmasq could not serve " + server->config.device + " (exit status " +
               std::to_string(status) + ")";
      return {};
    }
  }
}

// Ends the child: SIGTERM, and SIGKILL when it does not go within the wait.
void end_child(const running &child) {
  const bool told = pidfd_signal(child.pidfd, SIGTERM);
  struct pollfd died = {child.pidfd, POLLIN, 0};
  if (poll(&died, 1, STOP_WAIT_MILLISECONDS) <= 0 && !pidfd_signal(child.pidfd, SIGKILL) && !told) {
    // Not allowed to signal it (no CAP_KILL for a server that changed its user): waiting
    // for it would never end, so the stop goes on without it.
    fprintf(stderr, "vmnet: cannot stop dnsmasq (pid %d): %s\n", static_cast<int>(child.pid), strerror(errno));
    close(child.pidfd);
    return;
  }
  wait_child(child.pid);
  close(child.pidfd);
}

void settle(dhcp_server *server, const std::string &error) {
  std::lock_guard lock(server->mutex);
  server->settled = true;
  server->start_error = error;
  server->ready_changed.notify_all();
}

// Runs on the supervisor thread: starts dnsmasq, restarts it when it dies, and ends it when the
// server stops. The child is tied to this thread's life.
void supervise(dhcp_server *server) {
  std::string error;
  running child = launch(server, &error);
  settle(server, error);
  if (child.pid < 0) return;
  int failures = 0;
  auto window_start = std::chrono::steady_clock::now();
  for (;;) {
    struct pollfd watched[2] = {{child.pidfd, POLLIN, 0}, {server->stop_fd, POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      watched[1].revents = POLLIN;  // cannot watch: treat as the stop
    }
    if (watched[1].revents != 0) {
      end_child(child);
      return;
    }
    int status = wait_child(child.pid);
    close(child.pidfd);
    auto now = std::chrono::steady_clock::now();
    if (now - window_start > RESTART_WINDOW) {
      failures = 0;
      window_start = now;
    }
    if (++failures > RESTART_LIMIT) {
      fprintf(stderr, "vmnet: dnsmasq on %s keeps exiting (last exit status %d); DHCP and DNS stay down\n",
              server->config.device.c_str(), status);
      return;
    }
    fprintf(stderr, "vmnet: dnsmasq on %s exited (status %d); restarting it\n",
            server->config.device.c_str(), status);
    child = launch(server, &error);
    if (child.pid < 0) {
      fprintf(stderr, "vmnet: %s; DHCP and DNS stay down\n", error.c_str());
      return;
    }
  }
}

// A dnsmasq left serving this run folder by a daemon that was killed: dnsmasq drops root, and
// with it the signal it was to get at its parent's death. Ended before a new one starts.
void end_stale_server(const std::string &run_dir) {
  std::string pid_file = dhcp_server_pid_file(run_dir);
  pid_t pid = pid_in_file(pid_file);
  if (pid <= 0) return;
  int pidfd = pidfd_open(pid);
  if (pidfd < 0) return;
  std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
  std::string words((std::istreambuf_iterator<char>(command)), std::istreambuf_iterator<char>());
  if (words.find("--pid-file=" + pid_file + '\0') != std::string::npos) {
    fprintf(stderr, "vmnet: ending dnsmasq (pid %d) left on %s by an earlier instance\n", static_cast<int>(pid),
            run_dir.c_str());
    pidfd_signal(pidfd, SIGTERM);
    struct pollfd died = {pidfd, POLLIN, 0};
    if (poll(&died, 1, STOP_WAIT_MILLISECONDS) <= 0) pidfd_signal(pidfd, SIGKILL);
  }
  close(pidfd);
}

}  // namespace

std::string dhcp_server_lease_file(const std::string &run_dir) { return run_dir + "/dnsmasq.leases"; }
std::string dhcp_server_pid_file(const std::string &run_dir) { return run_dir + "/dnsmasq.pid"; }

dhcp_server *dhcp_server_start(const dhcp_server_config &config, std::string *error) {
  end_stale_server(config.run_dir);
  auto *server = new dhcp_server;
  server->config = config;
  server->stop_fd = eventfd(0, EFD_CLOEXEC);
  if (server->stop_fd < 0) {
    *error = "eventfd: " + std::string(strerror(errno));
    delete server;
    return nullptr;
  }
  server->supervisor = spawn_signal_free_thread([server] { supervise(server); });
  std::unique_lock lock(server->mutex);
  server->ready_changed.wait(lock, [server] { return server->settled; });
  if (!server->start_error.empty()) {
    *error = server->start_error;
    lock.unlock();
    dhcp_server_stop(server);
    return nullptr;
  }
  return server;
}

void dhcp_server_stop(dhcp_server *server) {
  if (server == nullptr) return;
  uint64_t one = 1;
  (void)!write(server->stop_fd, &one, sizeof one);
  if (server->supervisor.joinable()) server->supervisor.join();
  close(server->stop_fd);
  unlink(dhcp_server_lease_file(server->config.run_dir).c_str());
  unlink(dhcp_server_pid_file(server->config.run_dir).c_str());
  delete server;
}
