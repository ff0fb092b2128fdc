// quaybridge on its default backend, a Linux TAP device; needs root. The host side of the
// device is watched and fed through a packet socket bound to it. Each test runs in a network
// namespace of its own, so that its addresses stay there.
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "vmnet_linux_harness.h"

using namespace daemon_test;

namespace {

// A frame type of its own (IEEE local experimental), so that the host's own traffic on the
// device (IPv6 neighbour discovery and the like) is told apart.
constexpr unsigned char EXPERIMENTAL_TYPE[2] = {0x88, 0xb5};

// Bytes 12 and 13 are the type field that follows the two six-byte addresses, so size must be at
// least 14.
bytes experimental_frame(size_t size, unsigned char marker) {
  bytes frame = make_frame(size, marker);
  frame[12] = EXPERIMENTAL_TYPE[0];
  frame[13] = EXPERIMENTAL_TYPE[1];
  return frame;
}

// The length is tested first, so bytes 12 and 13 are read only where they exist; anything shorter
// than the 14-byte Ethernet header counts as foreign.
bool is_experimental(const bytes &frame) {
  return frame.size() >= 14 && frame[12] == EXPERIMENTAL_TYPE[0] && frame[13] == EXPERIMENTAL_TYPE[1];
}

// Owns one raw packet socket. A descriptor of -1 marks a failed setup, which tests check with
// ready() before they send or receive.
class host_side {
 public:
  explicit host_side(const std::string &device) {
    index_ = static_cast<int>(if_nametoindex(device.c_str()));
    fd_ = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = index_;
    // if_nametoindex gives 0 for an unknown name, and a packet socket bound to index 0 would
    // listen on every interface, so that case is refused before bind.
    if (index_ == 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~host_side() {
    if (fd_ >= 0) close(fd_);
  }
  bool ready() const { return fd_ >= 0; }

  bool send(const bytes &frame) {
    sockaddr_ll address = {};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = index_;
    address.sll_halen = 6;
    // The frame already carries its Ethernet header; the link address repeats its first six bytes,
    // the destination, so a frame needs at least those.
    memcpy(address.sll_addr, frame.data(), 6);
    return sendto(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&address),
                  sizeof address) == static_cast<ssize_t>(frame.size());
  }

  // The next experimental frame that the device delivered to the host.
  std::optional<bytes> receive() {
    // One deadline covers the whole call, so foreign frames that arrive meanwhile do not prolong
    // the wait.
    auto deadline = std::chrono::steady_clock::now() + DEFAULT_WAIT;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd watched = {fd_, POLLIN, 0};
      if (poll(&watched, 1, 100) <= 0) continue;
      bytes frame(65536);
      sockaddr_ll from = {};
      socklen_t length = sizeof from;
      ssize_t n = recvfrom(fd_, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&from), &length);
      if (n < 0) return std::nullopt;
      frame.resize(static_cast<size_t>(n));
      // The socket also sees what the host itself sends out through the device, marked
      // PACKET_OUTGOING; only frames coming from the daemon's side count.
      if (from.sll_pkttype != PACKET_OUTGOING && is_experimental(frame)) return frame;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  int index_ = 0;
};

// Gives up after 100 foreign frames, so steady background traffic cannot hold the test forever. An
// empty result from the client ends the search at once.
std::optional<bytes> next_experimental(switch_client &client) {
  for (int i = 0; i < 100; i++) {
    std::optional<bytes> frame = client.receive_frame();
    if (!frame || is_experimental(*frame)) return frame;
  }
  return std::nullopt;
}

// For "* vmnet_tap_device_key: vmnet0" the first ": " is at 22, so the text from 24 on, "vmnet0",
// is returned; without such a line the result is empty.
std::string device_of(const daemon_process &daemon) {
  std::vector<std::string> lines = lines_with(daemon.out(), "* vmnet_tap_device_key: ");
  return lines.empty() ? "" : lines[0].substr(lines[0].find(": ") + 2);
}

std::string command_output(const std::string &command) {
  std::string text;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return text;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  pclose(pipe);
  return text;
}

class TapBackend : public testing::Test {
 protected:
  // setns moves the calling thread, and the processes it starts later inherit the namespace. That
  // is why this comes before the daemon and before any ip command.
  void SetUp() override { ASSERT_TRUE(ns_.ready() && ns_.enter()); }

  void start(const std::vector<std::string> &options) {
    std::vector<std::string> argv = {program("quaybridge")};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(dir_.file("sock"));
    daemon_ = std::make_unique<network_daemon>(
        argv, std::map<std::string, std::string>{{"VMNET_BACKEND", "tap"}, {"VMNET_RUN_DIR", dir_.file("run")}}, dir_);
    // The device name is read right after this wait, so the daemon's line about the device must be
    // out by the time this one is.
    ASSERT_TRUE(daemon_->wait_for_out("* vmnet_max_packet_size_key")) << daemon_->err();
    device_ = device_of(*daemon_);
    ASSERT_FALSE(device_.empty()) << daemon_->out();
  }

  // Members are destroyed in reverse order: the daemon stops first, then its folder goes, and the
  // namespace goes last.
  netns ns_;
  temp_dir dir_;
  std::unique_ptr<network_daemon> daemon_;
  std::string device_;
};

TEST_F(TapBackend, FramesPassBetweenClientAndDevice) {
  start({"--vmnet-mode=host"});
  EXPECT_NE(daemon_->out().find("* vmnet_max_packet_size_key: 1514\n"), std::string::npos)
      << "MTU 1500 plus the Ethernet header";
  host_side host(device_);
  ASSERT_TRUE(host.ready());
  switch_client client(dir_.file("sock"));
  ASSERT_TRUE(client.connected());
  // A connect succeeds as soon as the kernel queues it on the listening socket; this line shows
  // that the daemon has taken the client on.
  ASSERT_TRUE(daemon_->wait_for_out("Accepted a connection"));

  ASSERT_TRUE(client.send_frame(experimental_frame(1514, 0x31)));
  EXPECT_EQ(host.receive(), experimental_frame(1514, 0x31));

  ASSERT_TRUE(host.send(experimental_frame(300, 0x32)));
  EXPECT_EQ(next_experimental(client), experimental_frame(300, 0x32));

  daemon_->send_signal(SIGTERM);
  // A stop by signal is expected to end with status 1, not 0.
  EXPECT_EQ(daemon_->wait_exit(), 1);
  EXPECT_TRUE(eventually([&] { return if_nametoindex(device_.c_str()) == 0; })) << "the device goes with the interface";
}

TEST_F(TapBackend, HostModeGivesTheDeviceTheGatewayAddress) {
  // A benchmarking range, used nowhere else on this machine.
  start({"--vmnet-mode=host", "--vmnet-gateway=198.18.105.1", "--vmnet-mask=255.255.255.0"});
  EXPECT_NE(command_output("ip -4 -o addr show dev " + device_).find("inet 198.18.105.1/24"), std::string::npos)
      << command_output("ip -4 -o addr show dev " + device_);
}

TEST_F(TapBackend, BridgedModeAddsTheDeviceToTheBridge) {
  // At most five digits of the pid are kept, as in 1234567 to kvbr34567, so the name stays within
  // the 15 characters Linux allows an interface.
  std::string bridge = "kvbr" + std::to_string(getpid() % 100000);
  ASSERT_EQ(system(("ip link add " + bridge + " type bridge").c_str()), 0);
  start({"--vmnet-mode=bridged", "--vmnet-interface=" + bridge});
  std::string link = command_output("ip -o link show dev " + device_);
  // The spaces on both sides keep kvbr12 from matching kvbr123.
  EXPECT_NE(link.find(" master " + bridge + " "), std::string::npos) << link;
  daemon_->send_signal(SIGTERM);
  daemon_->wait_exit();
  EXPECT_EQ(system(("ip link del " + bridge).c_str()), 0);
}

TEST_F(TapBackend, BridgedModeWithoutSuchBridgeFailsToStart) {
  run_result result = run_program({program("quaybridge"), "--vmnet-mode=bridged",
                                   "--vmnet-interface=no-such-br0", dir_.file("sock2")},
                                  {{"VMNET_BACKEND", "tap"}});
  EXPECT_EQ(result.status, 1);
  // Both parts must stand together: the return code's line, then directly below it the line that
  // begins with "start: ".
  EXPECT_NE(result.err.find("start(): vmnet_return_t VMNET_FAILURE\nstart: "), std::string::npos) << result.err;
}

}  // namespace
