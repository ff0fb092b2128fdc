/*
 * Builds small networks out of Linux namespaces and runs daemons, web servers and QEMU guests in
 * them. Tests first ask vmnet_linux_missing() whether the machine can do this. Commands meant for
 * a namespace are wrapped by netns::inside(), and setup failures are kept in ready flags for the
 * test to check. The remaining functions observe results from outside, through program output,
 * lease files, nft listings and /proc, and those that wait poll until a time limit.
 */
#include "vmnet_linux_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace daemon_test {

namespace {

std::string first_existing(const std::vector<std::string> &paths) {
  for (const std::string &path : paths) {
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return "";
}

std::string ip_program() { return first_existing({"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}); }

constexpr const char *QEMU = "/usr/bin/qemu-system-x86_64";
constexpr const char *PYTHON = "/usr/bin/python3";
// The network card's boot firmware, which QEMU loads by default.
constexpr const char *BOOT_ROM = "/usr/lib/ipxe/qemu/efi-virtio.rom";

// The namespace commands are quick; anything slower than this is a failure.
constexpr milliseconds COMMAND_WAIT{10000};

bool run_ip(const std::vector<std::string> &args) {
  std::vector<std::string> argv = {ip_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, {}, COMMAND_WAIT).status == 0;
}

}  // namespace

// Returns the first reason found, or an empty text when nothing is missing. The order matters: the
// namespace probe runs the ip program, so root rights and that program are checked before it.
std::string vmnet_linux_missing() {
  if (geteuid() != 0) return "network namespaces and TAP devices need root";
  if (access("/dev/net/tun", R_OK | W_OK) != 0) return "no /dev/net/tun: TAP devices cannot be had";
  if (ip_program().empty()) return "no ip program (iproute2)";
  // Static, so the probe namespace is made once per test process and the answer reused.
  static const bool namespaces = [] {
    netns probe;
    return probe.ready();
  }();
  if (!namespaces) return "network namespaces cannot be created here";
  if (access(QEMU, X_OK) != 0 || access(BOOT_ROM, R_OK) != 0) {
    return "QEMU (qemu-system-x86) with its network boot firmware (ipxe-qemu) is not installed";
  }
  if (access(PYTHON, X_OK) != 0) return "python3 is not installed";
  return "";
}

// The counter is shared by all prefixes: with pid 4321, "kvnet4321-0" may be followed by
// "console4321-1". The pid keeps test processes that run side by side apart.
std::string unique_name(const std::string &prefix) {
  static int sequence = 0;
  return prefix + std::to_string(getpid()) + "-" + std::to_string(sequence++);
}

// A new namespace starts with its loopback down, so it is brought up here; ready_ needs both
// steps.
netns::netns() : name_(unique_name("kvnet")) { ready_ = run_ip({"netns", "add", name_}) && run({ip_program(), "link", "set", "lo", "up"}); }

netns::~netns() {
  if (ready_) run_ip({"netns", "del", name_});
}

std::vector<std::string> netns::inside(const std::vector<std::string> &argv) const {
  std::vector<std::string> wrapped = {ip_program(), "netns", "exec", name_};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

bool netns::run(const std::vector<std::string> &argv) const {
  return run_program(inside(argv), {}, COMMAND_WAIT).status == 0;
}

// Moves only the calling thread. Membership does not depend on the descriptor, so it can be closed
// at once, and processes started afterwards inherit the namespace.
bool netns::enter() const {
  int fd = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool entered = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return entered;
}

uplinked_host::uplinked_host() {
  std::string ip = ip_program();
  // The chain stops at the first failing command, so ready_ means that every step worked. Both
  // ends of the veth pair can be called uplink because they lie in different namespaces. Addresses
  // and links come before the default routes, which need a reachable gateway; nodad makes the IPv6
  // addresses usable at once, without duplicate detection.
  ready_ = host.ready() && outside.ready() &&
           run_ip({"-n", host.name(), "link", "add", "uplink", "type", "veth", "peer", "name", "uplink",
                   "netns", outside.name()}) &&
           run_ip({"-n", host.name(), "addr", "add", std::string(HOST_ADDRESS) + "/24", "dev", "uplink"}) &&
           run_ip({"-n", outside.name(), "addr", "add", std::string(OUTSIDE_ADDRESS) + "/24", "dev", "uplink"}) &&
           run_ip({"-n", host.name(), "link", "set", "uplink", "up"}) &&
           run_ip({"-n", outside.name(), "link", "set", "uplink", "up"}) &&
           run_ip({"-n", host.name(), "route", "add", "default", "via", OUTSIDE_ADDRESS}) &&
           run_ip({"-n", host.name(), "addr", "add", std::string(HOST_ADDRESS6) + "/64", "dev", "uplink", "nodad"}) &&
           run_ip({"-n", outside.name(), "addr", "add", std::string(OUTSIDE_ADDRESS6) + "/64", "dev", "uplink", "nodad"}) &&
           run_ip({"-n", host.name(), "-6", "route", "add", "default", "via", OUTSIDE_ADDRESS6});
}

// Gives the daemon up to 15 seconds to undo its tables and devices before the caller's namespace
// and folder go.
network_daemon::~network_daemon() {
  send_signal(SIGTERM);
  wait_exit(milliseconds(15000));
}

http_server::http_server(const netns &ns, const std::string &address, const temp_dir &dir,
                         const std::string &name, int port)
    : folder_(dir.file(name)) {
  std::filesystem::create_directory(folder_);
  // With -u Python does not buffer its output, so the line awaited below appears as soon as the
  // server listens.
  process_ = std::make_unique<daemon_process>(
      ns.inside({PYTHON, "-u", "-m", "http.server", std::to_string(port), "--bind", address, "--directory", folder_}),
      std::map<std::string, std::string>{}, dir);
  ready_ = process_->wait_for_out("Serving HTTP", COMMAND_WAIT);
}

void http_server::serve(const std::string &path, const std::string &content) {
  std::ofstream(folder_ + "/" + path) << content;
}

// Python's server logs requests to standard error. A line that starts with the client's address
// and holds "GET /boot HTTP/1.1" in quotes becomes that address followed by " GET /boot"; the 5
// skips the quote, GET and the space.
std::vector<std::string> http_server::requests() const {
  std::vector<std::string> found;
  std::istringstream lines(process_->err());
  for (std::string line; std::getline(lines, line);) {
    size_t get = line.find("\"GET ");
    if (get == std::string::npos) continue;
    size_t end = line.find(" HTTP/", get);
    found.push_back(line.substr(0, line.find(' ')) + " GET " + line.substr(get + 5, end - get - 5));
  }
  return found;
}

bool http_server::wait_for_request(const std::string &text, milliseconds wait) const {
  return eventually([&] {
    for (const std::string &request : requests()) {
      if (request.find(text) != std::string::npos) return true;
    }
    return false;
  }, wait);
}

qemu_guest::qemu_guest(const std::string &netdev, const std::string &mac, const temp_dir &dir)
    : mac_(mac), console_(dir.file(unique_name("console") + ".log")) {
  // Emulates without KVM, so no hardware support is needed. With -nodefaults the given card is the
  // only one, and -boot n makes the guest start from the network, with its output in the console
  // file.
  process_ = std::make_unique<daemon_process>(
      std::vector<std::string>{QEMU, "-machine", "pc,accel=tcg", "-m", "64", "-nodefaults", "-nographic",
                               "-monitor", "none", "-serial", "file:" + console_, "-netdev", netdev + ",id=n0",
                               "-device", "virtio-net-pci,netdev=n0,mac=" + mac,
                               "-boot", "n"},
      std::map<std::string, std::string>{}, dir);
}

std::string qemu_guest::console() const { return read_file(console_); }
// Stops the whole QEMU process, so it reads nothing from its network until resume().
void qemu_guest::pause() const { kill(process_->pid(), SIGSTOP); }
void qemu_guest::resume() const { kill(process_->pid(), SIGCONT); }

// With server=off QEMU is the connecting side, so a daemon must already listen on the path.
std::string stream_netdev(const std::string &socket_path) {
  return "stream,server=off,addr.type=unix,addr.path=" + socket_path;
}

// Only the low byte of n is used: 10 ends in 0a, and 256 gives the same address as 0. The 18 bytes
// hold 17 characters and the terminator.
std::string guest_mac(int n) {
  char text[18];
  snprintf(text, sizeof text, "52:54:00:4b:56:%02x", n & 0xff);
  return text;
}

std::optional<std::string> wait_for_lease(const std::string &lease_file, const std::string &mac,
                                          milliseconds wait) {
  std::optional<std::string> leased;
  eventually([&] {
    std::istringstream lines(read_file(lease_file));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream words(line);
      std::string expiry, hardware, address;
      // A dnsmasq lease line begins with expiry, hardware address and IP address. The comparison
      // is exact, so mac must be in lower case, as guest_mac writes it. If several lines match,
      // the last one wins.
      if (words >> expiry >> hardware >> address && hardware == mac) leased = address;
    }
    return leased.has_value();
  }, wait);
  return leased;
}

// Both ends count as inside. The values are turned to host byte order, since network order would
// not compare as numbers on a little-endian machine; text that is no IPv4 address gives false.
bool address_in_range(const std::string &address, const std::string &first, const std::string &last) {
  in_addr a = {}, low = {}, high = {};
  if (inet_pton(AF_INET, address.c_str(), &a) != 1 || inet_pton(AF_INET, first.c_str(), &low) != 1 ||
      inet_pton(AF_INET, last.c_str(), &high) != 1) {
    return false;
  }
  return ntohl(a.s_addr) >= ntohl(low.s_addr) && ntohl(a.s_addr) <= ntohl(high.s_addr);
}

// The search text includes the colon, so a key that is only the beginning of another one does not
// match it.
std::string start_parameter(const daemon_process &daemon, const std::string &key) {
  std::vector<std::string> lines = lines_with(daemon.out(), "* " + key + ": ");
  return lines.empty() ? "" : lines[0].substr(lines[0].find(": ") + 2);
}

bool write_root_file(const std::string &path, const std::string &content) {
  std::ofstream(path) << content;
  // Sets the mode whatever the umask is; the owner is whoever runs the test, which is root where
  // these tests run.
  return chmod(path.c_str(), 0644) == 0;
}

}  // namespace daemon_test

namespace daemon_test {

std::vector<std::string> vmnet_tables(const netns &ns) {
  std::vector<std::string> tables;
  std::istringstream lines(run_program(ns.inside({"/usr/sbin/nft", "list", "tables"}), {}, milliseconds(10000)).out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("kivo_vmnet_") != std::string::npos) tables.push_back(line);
  }
  return tables;
}

// Read by a cat inside the namespace, because these settings differ between namespaces; trailing
// newlines are cut so that values compare directly.
std::string net_setting(const netns &ns, const std::string &path) {
  std::string text = run_program(ns.inside({"/bin/cat", "/proc/sys/net/" + path}), {}, milliseconds(10000)).out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool device_exists(const netns &ns, const std::string &device) {
  return ns.run({ip_program(), "link", "show", "dev", device});
}

// Namespaces made by ip netns share the process table, so daemons in them are seen here too. Only
// all-digit names are processes, which also keeps stoi from throwing on the others. Arguments in
// cmdline are separated by zero bytes, so text has to lie within a single argument.
std::vector<pid_t> processes_mentioning(const std::string &text) {
  std::vector<pid_t> found;
  for (const auto &entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(entry.path().string() + "/cmdline");
    if (command.find(text) != std::string::npos) found.push_back(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

}  // namespace daemon_test
