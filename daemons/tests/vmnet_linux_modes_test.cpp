// Real QEMU guests on quaybridge and ferrywire in host and shared mode, in namespaces of their
// own: a lease from the daemon's dnsmasq, and the outside reached through NAT in shared mode
// only. The guests' boot script tries the outside server and then tells the host's server
// which way it went, so every outcome ends in a request the test waits for.
#include <signal.h>

#include <gtest/gtest.h>

#include "vde_harness.h"
#include "vmnet_linux_harness.h"

using namespace daemon_test;

namespace {

// TCG emulation is slow, and a guest that cannot reach the outside waits for its connection
// to time out.
constexpr milliseconds GUEST_WAIT{90000};
constexpr milliseconds START_WAIT{15000};

constexpr const char *BOOT_SCRIPT =
    "#!ipxe\n"
    "chain http://198.19.0.2:8080/outside.ipxe?mac=${net0/mac:hexhyp} || "
    "chain http://${gateway}:8080/unreachable?mac=${net0/mac:hexhyp}\n";
// Over IPv4 the guest goes on to the outside over IPv6, and then back home either way.
constexpr const char *OUTSIDE_SCRIPT =
    "#!ipxe\n"
    "chain http://[fd99::2]:8081/outside6.ipxe?mac=${net0/mac:hexhyp} || "
    "chain http://${gateway}:8080/reached-outside?mac=${net0/mac:hexhyp}\n";
constexpr const char *OUTSIDE6_SCRIPT = "#!ipxe\nchain http://${gateway}:8080/reached-outside?mac=${net0/mac:hexhyp}\n";
constexpr const char *LAST_SCRIPT = "#!ipxe\nsleep 600\n";

std::string hyphenated(std::string mac) {
  for (char &c : mac) {
    if (c == ':') c = '-';
  }
  return mac;
}

std::string table_of(const daemon_process &daemon) {
  return "kivo_vmnet_" + start_parameter(daemon, "vmnet_tap_device_key");
}

class LinuxNetwork : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_VMNET_LINUX();
    world_ = std::make_unique<uplinked_host>();
    ASSERT_TRUE(world_->ready());
    host_server_ = std::make_unique<http_server>(world_->host, "0.0.0.0", dir_, "host-www");
    outside_server_ = std::make_unique<http_server>(world_->outside, uplinked_host::OUTSIDE_ADDRESS, dir_, "outside-www");
    outside6_server_ = std::make_unique<http_server>(world_->outside, uplinked_host::OUTSIDE_ADDRESS6, dir_, "outside6-www", 8081);
    ASSERT_TRUE(host_server_->ready() && outside_server_->ready() && outside6_server_->ready());
    host_server_->serve("boot.ipxe", BOOT_SCRIPT);
    host_server_->serve("reached-outside", LAST_SCRIPT);
    host_server_->serve("unreachable", LAST_SCRIPT);
    outside_server_->serve("outside.ipxe", OUTSIDE_SCRIPT);
    outside6_server_->serve("outside6.ipxe", OUTSIDE6_SCRIPT);
  }

  // A daemon in the host namespace whose dnsmasq points the guests' network boot at the host's
  // server.
  std::unique_ptr<network_daemon> start_daemon(const std::string &name, const std::string &mode,
                                               const std::string &gateway, const std::string &endpoint,
                                               const std::vector<std::string> &options = {}) {
    std::vector<std::string> argv = {program(name), "--vmnet-mode=" + mode, "--vmnet-gateway=" + gateway};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(endpoint);
    std::string conf = dir_.file(unique_name("dnsmasq") + ".conf");
    EXPECT_TRUE(write_root_file(conf, "dhcp-boot=http://" + gateway + ":8080/boot.ipxe\n"));
    auto daemon = std::make_unique<network_daemon>(
        world_->host.inside(argv),
        std::map<std::string, std::string>{{"VMNET_BACKEND", "tap"}, {"VMNET_RUN_DIR", dir_.file("run")},
                                           {"VMNET_DNSMASQ_CONF", conf}},
        dir_);
    EXPECT_TRUE(daemon->wait_for_out("* vmnet_lease_file_key: ", START_WAIT)) << daemon->out() << daemon->err();
    return daemon;
  }

  // Waits until the guest's boot script has gone one way or the other; answers whether it
  // reached the outside.
  bool reached_outside(const qemu_guest &guest) {
    std::string mac = "mac=" + hyphenated(guest.mac());
    bool ended = eventually([&] {
      for (const std::string &request : host_server_->requests()) {
        if (request.find(mac) != std::string::npos) return true;
      }
      return false;
    }, GUEST_WAIT);
    EXPECT_TRUE(ended) << guest.console();
    return host_server_->wait_for_request("/reached-outside?" + mac, milliseconds(0));
  }

  std::vector<std::string> outside_requests_of(const qemu_guest &guest, const http_server &server) {
    std::vector<std::string> found;
    for (const std::string &request : server.requests()) {
      if (request.find("mac=" + hyphenated(guest.mac())) != std::string::npos) found.push_back(request);
    }
    return found;
  }

  temp_dir dir_;
  std::unique_ptr<uplinked_host> world_;
  std::unique_ptr<http_server> host_server_;
  std::unique_ptr<http_server> outside_server_;
  std::unique_ptr<http_server> outside6_server_;
};

struct mode_case {
  const char *program;
  const char *mode;
  bool reaches_outside;
  const char *nat66_prefix;  // --vmnet-nat66-prefix, or nullptr for the derived one
};

class GuestInMode : public LinuxNetwork, public testing::WithParamInterface<mode_case> {};

TEST_P(GuestInMode, IsLeasedAndReachesTheOutsideOnlyInSharedMode) {
  const mode_case &c = GetParam();
  std::unique_ptr<vde_switch_process> vde;
  std::string endpoint = dir_.file("sock");
  std::string netdev = stream_netdev(endpoint);
  if (std::string(c.program) == "ferrywire") {
    SKIP_WITHOUT_VDE();
    vde = std::make_unique<vde_switch_process>(dir_);
    ASSERT_TRUE(vde->started());
    endpoint = vde->path();
    netdev = "vde,sock=" + vde->path();
  }
  std::vector<std::string> options;
  if (c.nat66_prefix != nullptr) options.push_back(std::string("--vmnet-nat66-prefix=") + c.nat66_prefix);
  std::unique_ptr<network_daemon> daemon = start_daemon(c.program, c.mode, "198.18.5.1", endpoint, options);
  std::string lease_file = start_parameter(*daemon, "vmnet_lease_file_key");
  ASSERT_FALSE(lease_file.empty());

  qemu_guest guest(netdev, guest_mac(1), dir_);
  std::optional<std::string> leased = wait_for_lease(lease_file, guest.mac(), GUEST_WAIT);
  ASSERT_TRUE(leased) << guest.console() << daemon->err();
  EXPECT_TRUE(address_in_range(*leased, "198.18.5.2", "198.18.5.254")) << *leased;

  EXPECT_EQ(reached_outside(guest), c.reaches_outside) << guest.console();
  // iPXE shows the address it took from the router advertisement, with the router when the
  // advertisement offers one.
  std::string prefix = start_parameter(*daemon, "vmnet_nat66_prefix_key");
  ASSERT_EQ(prefix.substr(0, 2), "fd");
  if (c.nat66_prefix != nullptr) {
    EXPECT_EQ(prefix, c.nat66_prefix);
  }
  std::vector<std::string> ipv6 = lines_with(guest.console(), "net0: " + prefix.substr(0, prefix.size() - 1));
  ASSERT_EQ(ipv6.size(), 1u) << guest.console();
  EXPECT_EQ(ipv6[0].find(" gw ") != std::string::npos, c.reaches_outside) << ipv6[0];
  std::vector<std::string> outside = outside_requests_of(guest, *outside_server_);
  std::vector<std::string> outside6 = outside_requests_of(guest, *outside6_server_);
  if (c.reaches_outside) {
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].substr(0, outside[0].find(' ')), uplinked_host::HOST_ADDRESS)
        << "the outside sees the host's uplink address, not the guest's";
    // IPv6 forwards per interface only on kernels with force_forwarding (6.17 on).
    if (!net_setting(world_->host, "ipv6/conf/uplink/force_forwarding").empty()) {
      ASSERT_EQ(outside6.size(), 1u) << guest.console();
      EXPECT_EQ(outside6[0].substr(0, outside6[0].find(' ')), uplinked_host::HOST_ADDRESS6)
          << "IPv6 too is translated to the host's uplink address";
    }
  } else {
    EXPECT_TRUE(outside.empty()) << outside[0];
    EXPECT_TRUE(outside6.empty()) << outside6[0];
  }
  daemon->send_signal(SIGTERM);
  EXPECT_EQ(daemon->wait_exit(START_WAIT), 1);
}

INSTANTIATE_TEST_SUITE_P(Modes, GuestInMode,
                         testing::Values(mode_case{"quaybridge", "shared", true, "fd00:5:6:7::"},
                                         mode_case{"quaybridge", "host", false, nullptr},
                                         mode_case{"ferrywire", "shared", true, nullptr},
                                         mode_case{"ferrywire", "host", false, nullptr}),
                         [](const testing::TestParamInfo<mode_case> &info) {
                           return std::string(info.param.program) + "_" + info.param.mode;
                         });

TEST_F(LinuxNetwork, TwoDaemonsWithDifferentSubnetsLeaseEachGuestFromItsOwn) {
  std::unique_ptr<network_daemon> first = start_daemon("quaybridge", "shared", "198.18.5.1", dir_.file("sock1"));
  std::unique_ptr<network_daemon> second = start_daemon("quaybridge", "shared", "198.18.6.1", dir_.file("sock2"));
  std::string first_leases = start_parameter(*first, "vmnet_lease_file_key");
  std::string second_leases = start_parameter(*second, "vmnet_lease_file_key");
  ASSERT_NE(first_leases, second_leases);

  qemu_guest first_guest(stream_netdev(dir_.file("sock1")), guest_mac(1), dir_);
  qemu_guest second_guest(stream_netdev(dir_.file("sock2")), guest_mac(2), dir_);
  std::optional<std::string> first_lease = wait_for_lease(first_leases, first_guest.mac(), GUEST_WAIT);
  std::optional<std::string> second_lease = wait_for_lease(second_leases, second_guest.mac(), GUEST_WAIT);
  ASSERT_TRUE(first_lease && second_lease) << first_guest.console() << second_guest.console();
  EXPECT_TRUE(address_in_range(*first_lease, "198.18.5.2", "198.18.5.254")) << *first_lease;
  EXPECT_TRUE(address_in_range(*second_lease, "198.18.6.2", "198.18.6.254")) << *second_lease;
  EXPECT_TRUE(reached_outside(first_guest));
  EXPECT_TRUE(reached_outside(second_guest));
  EXPECT_EQ(read_file(first_leases).find(second_guest.mac()), std::string::npos);
  EXPECT_EQ(read_file(second_leases).find(first_guest.mac()), std::string::npos);

  // The first one's leaving takes nothing of the second's, not even the uplink's forwarding
  // that the first one turned on. IPv6 forwards per interface only on kernels with
  // force_forwarding (6.17 on); elsewhere only IPv4 leaves through the uplink.
  bool ipv6_forwards = !net_setting(world_->host, "ipv6/conf/uplink/force_forwarding").empty();
  EXPECT_EQ(net_setting(world_->host, "ipv4/conf/uplink/forwarding"), "1");
  if (ipv6_forwards) {
    EXPECT_EQ(net_setting(world_->host, "ipv6/conf/uplink/force_forwarding"), "1");
  }
  first->send_signal(SIGTERM);
  EXPECT_EQ(first->wait_exit(START_WAIT), 1);
  EXPECT_EQ(net_setting(world_->host, "ipv4/conf/uplink/forwarding"), "1");
  if (ipv6_forwards) {
    EXPECT_EQ(net_setting(world_->host, "ipv6/conf/uplink/force_forwarding"), "1");
  }
  EXPECT_FALSE(world_->host.run({"/usr/sbin/nft", "list", "table", "inet", table_of(*first)}));
  EXPECT_TRUE(world_->host.run({"/usr/sbin/nft", "list", "table", "inet", table_of(*second)}));
  EXPECT_TRUE(file_exists(second_leases));
  second->send_signal(SIGTERM);
  EXPECT_EQ(second->wait_exit(START_WAIT), 1);
  EXPECT_EQ(net_setting(world_->host, "ipv4/conf/uplink/forwarding"), "0") << "given back by the last one";
  if (ipv6_forwards) {
    EXPECT_EQ(net_setting(world_->host, "ipv6/conf/uplink/force_forwarding"), "0");
  }
}

}  // namespace
