// Network namespaces, an uplink to an "outside" namespace, HTTP servers and QEMU guests for the
// tests of the Linux network modes. Every name is unique to the test process, and every
// namespace goes with its object, so no address is used outside them.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon_harness.h"

namespace daemon_test {

// Why the tests cannot run here, or "" when they can: they need root, TAP devices, network
// namespaces, QEMU with its network boot firmware, dnsmasq and nft.
std::string vmnet_linux_missing();
#define SKIP_WITHOUT_VMNET_LINUX()                                            \
  if (std::string missing = daemon_test::vmnet_linux_missing(); !missing.empty()) \
  GTEST_SKIP() << missing

// A name no other test process uses: prefix, this process's id, a sequence number.
std::string unique_name(const std::string &prefix);

class netns {
 public:
  netns();
  ~netns();
  netns(const netns &) = delete;
  netns &operator=(const netns &) = delete;
  const std::string &name() const { return name_; }
  bool ready() const { return ready_; }
  // argv run inside the namespace.
  std::vector<std::string> inside(const std::vector<std::string> &argv) const;
  // Runs argv inside the namespace to its end; true when it succeeded.
  bool run(const std::vector<std::string> &argv) const;
  // Moves the calling thread, and so every process it starts later, into the namespace.
  bool enter() const;

 private:
  std::string name_;
  bool ready_ = false;
};

// The host namespace, where a daemon runs, linked by a veth pair to an outside namespace that
// stands for the uplink: host 198.19.0.1/24 and fd99::1/64 with their default routes to outside
// 198.19.0.2 and fd99::2.
class uplinked_host {
 public:
  static constexpr const char *HOST_ADDRESS = "198.19.0.1";
  static constexpr const char *OUTSIDE_ADDRESS = "198.19.0.2";
  static constexpr const char *HOST_ADDRESS6 = "fd99::1";
  static constexpr const char *OUTSIDE_ADDRESS6 = "fd99::2";
  uplinked_host();
  bool ready() const { return ready_; }
  netns host;
  netns outside;

 private:
  bool ready_ = false;
};

// A daemon that the test stops with SIGTERM when it leaves it, so that the daemon's shutdown
// takes its dnsmasq along; after a SIGKILL dnsmasq, which has given up root and with it the
// signal it was to get at its parent's death, would go on serving.
class network_daemon : public daemon_process {
 public:
  using daemon_process::daemon_process;
  ~network_daemon();
};

// python3's http.server on a port of a namespace, serving files written into its folder, with
// the request log kept.
class http_server {
 public:
  http_server(const netns &ns, const std::string &address, const temp_dir &dir, const std::string &name,
              int port = 8080);
  bool ready() const { return ready_; }
  void serve(const std::string &path, const std::string &content);
  // The logged requests: client address and path, one "ADDRESS GET PATH" entry each.
  std::vector<std::string> requests() const;
  bool wait_for_request(const std::string &text, milliseconds wait) const;

 private:
  std::string folder_;
  bool ready_ = false;
  std::unique_ptr<daemon_process> process_;
};

// A QEMU guest without disk that boots from its network card's firmware (iPXE).
class qemu_guest {
 public:
  // netdev: the -netdev value without its id, such as "stream,server=off,addr.type=unix,..."
  qemu_guest(const std::string &netdev, const std::string &mac, const temp_dir &dir);
  const std::string &mac() const { return mac_; }
  std::string console() const;
  void pause() const;
  void resume() const;
  bool running() { return process_->running(); }

 private:
  std::string mac_;
  std::string console_;
  std::unique_ptr<daemon_process> process_;
};

// -netdev value of a guest on quaybridge's socket.
std::string stream_netdev(const std::string &socket_path);
// A MAC address of the locally administered range, unique per n.
std::string guest_mac(int n);

// The address leased to mac in a dnsmasq lease file, once there is one within the wait.
std::optional<std::string> wait_for_lease(const std::string &lease_file, const std::string &mac,
                                          milliseconds wait);

// An IPv4 address of the range first..last (inclusive, dotted text).
bool address_in_range(const std::string &address, const std::string &first, const std::string &last);

// The value of a "* key: value" start parameter line in a daemon's output.
std::string start_parameter(const daemon_process &daemon, const std::string &key);

// A file that only root may write, as the dnsmasq configuration must be.
bool write_root_file(const std::string &path, const std::string &content);

}  // namespace daemon_test

namespace daemon_test {

// The nft tables of the Linux network modes in a namespace.
std::vector<std::string> vmnet_tables(const netns &ns);
// The text of a file under /proc/sys/net as the namespace sees it ("" when absent).
std::string net_setting(const netns &ns, const std::string &path);
// Whether a device of that name exists in the namespace.
bool device_exists(const netns &ns, const std::string &device);
// Pids of the processes whose command line mentions text.
std::vector<pid_t> processes_mentioning(const std::string &text);

}  // namespace daemon_test
