// What host and shared mode leave behind: after a stop, and after every failed start, no nft
// table, no dnsmasq, no device and no lease file of the daemon. Each daemon runs in a namespace
// of its own with an uplink, as on a host.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vmnet_linux_harness.h"

using namespace daemon_test;

namespace {

// Longer than a plain wait, since a start here runs nft and dnsmasq; the stops are given the same
// time.
constexpr milliseconds START_WAIT{15000};

class LinuxNetworkCleanup : public testing::Test {
 protected:
  void SetUp() override {
    // Skips before any namespace is made, so a machine that lacks the needed programs or rights
    // reports a skip and not a failure.
    SKIP_WITHOUT_VMNET_LINUX();
    world_ = std::make_unique<uplinked_host>();
    ASSERT_TRUE(world_->ready());
    // Made up front, so that expect_nothing_left can list it even if the daemon never wrote there;
    // is_empty throws on a missing folder.
    std::filesystem::create_directory(run_dir());
  }

  std::string run_dir() const { return dir_.file("run"); }

  // The command is wrapped to run in the host namespace of world_. The pid file and the socket lie
  // beside run_dir(), not in it, so they do not disturb the check that it is empty.
  std::vector<std::string> daemon_argv(const std::string &mode, const std::string &gateway) const {
    return world_->host.inside({program("quaybridge"), "--vmnet-mode=" + mode, "--vmnet-gateway=" + gateway,
                                "-p", dir_.file("pid"), dir_.file("sock")});
  }

  std::map<std::string, std::string> environment(std::map<std::string, std::string> extra = {}) const {
    // emplace leaves an existing key alone, so a test can override either value through extra.
    extra.emplace("VMNET_BACKEND", "tap");
    extra.emplace("VMNET_RUN_DIR", run_dir());
    return extra;
  }

  // A folder for PATH that holds the named system programs, or stand-ins written into it.
  std::string path_with(const std::map<std::string, std::string> &programs) const {
    std::string folder = dir_.file(unique_name("bin"));
    std::filesystem::create_directory(folder);
    // A program left out of the map is absent from the folder, which is how the no_dnsmasq and
    // no_nft cases hide one. An empty script links the system's own.
    for (const auto &[name, script] : programs) {
      std::string path = folder + "/" + name;
      if (script.empty()) {
        std::filesystem::create_symlink("/usr/sbin/" + name, path);
      } else {
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(path) << script;
        chmod(path.c_str(), 0755);
      }
    }
    return folder;
  }

  void expect_nothing_left(const std::string &device) const {
    // The message is evaluated only when the check fails, so taking element 0 never touches an
    // empty list.
    EXPECT_TRUE(vmnet_tables(world_->host).empty()) << vmnet_tables(world_->host)[0];
    EXPECT_TRUE(processes_mentioning(run_dir()).empty()) << "a dnsmasq of the daemon still runs";
    EXPECT_FALSE(device_exists(world_->host, device));
    EXPECT_TRUE(std::filesystem::is_empty(run_dir())) << "lease and pid files go with their folder";
    EXPECT_FALSE(file_exists(dir_.file("pid")));
  }

  temp_dir dir_;
  // Tests keep their daemon in a local variable, so it is stopped before the namespaces here are
  // deleted.
  std::unique_ptr<uplinked_host> world_;
};

struct stop_case {
  const char *mode;
  int signal;
};

class StoppedDaemon : public LinuxNetworkCleanup, public testing::WithParamInterface<stop_case> {};

TEST_P(StoppedDaemon, LeavesNothingBehind) {
  network_daemon daemon(daemon_argv(GetParam().mode, "198.18.5.1"), environment(), dir_);
  ASSERT_TRUE(daemon.wait_for_out("* vmnet_lease_file_key: ", START_WAIT)) << daemon.err();
  std::string device = start_parameter(daemon, "vmnet_tap_device_key");
  std::string leases = start_parameter(daemon, "vmnet_lease_file_key");
  // These checks prove that table, dnsmasq, lease file and device were there; without them,
  // finding nothing after the stop would prove little.
  ASSERT_EQ(vmnet_tables(world_->host).size(), 1u);
  ASSERT_EQ(processes_mentioning(leases).size(), 1u) << "one dnsmasq, with the lease file of its own";
  ASSERT_TRUE(file_exists(leases));
  ASSERT_TRUE(device_exists(world_->host, device));

  daemon.send_signal(GetParam().signal);
  EXPECT_EQ(daemon.wait_exit(START_WAIT), 1);
  expect_nothing_left(device);
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedDaemon,
                         testing::Values(stop_case{"shared", SIGTERM}, stop_case{"host", SIGTERM},
                                         stop_case{"shared", SIGINT}, stop_case{"shared", SIGHUP}),
                         [](const testing::TestParamInfo<stop_case> &info) {
                           // Gives names such as shared_15 for SIGTERM and shared_2 for SIGINT;
                           // gtest takes only letters, digits and underscores here.
                           return std::string(info.param.mode) + "_" + std::to_string(info.param.signal);
                         });

TEST_F(LinuxNetworkCleanup, SignalDuringTheStartUndoesWhatTheStartDid) {
  // dnsmasq that tells when it is being started and takes a while to serve.
  std::string marker = dir_.file("dnsmasq-starting");
  std::string path = path_with({{"nft", ""},
                                {"dnsmasq", "#!/bin/sh\n/usr/bin/touch " + marker + "\n/bin/sleep 1\nexec /usr/sbin/dnsmasq \"$@\"\n"}});
  network_daemon daemon(daemon_argv("shared", "198.18.5.1"), environment({{"PATH", path}}), dir_);
  ASSERT_TRUE(eventually([&] { return file_exists(marker); }, START_WAIT)) << daemon.err() << daemon.out();
  daemon.send_signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(START_WAIT), 1);
  EXPECT_NE(daemon.out().find("Received signal 15"), std::string::npos);
  // The name is written out, since an interrupted start need not have printed it; the namespace is
  // new, so the device is vmnet0.
  expect_nothing_left("vmnet0");
}

// One way for a start to fail, with the text that must name its cause. conf_mode matters only when
// dnsmasq_conf is set.
struct failed_start {
  const char *name;
  // PATH programs: empty text for the system's own, else a stand-in script.
  std::map<std::string, std::string> programs;
  const char *gateway;
  const char *dnsmasq_conf;  // content of VMNET_DNSMASQ_CONF, or nullptr
  mode_t conf_mode;
  const char *reported;
};

class FailedStart : public LinuxNetworkCleanup, public testing::WithParamInterface<failed_start> {};

TEST_P(FailedStart, NamesTheCauseAndLeavesNothingBehind) {
  const failed_start &c = GetParam();
  std::map<std::string, std::string> extra = {{"PATH", path_with(c.programs)}};
  if (c.dnsmasq_conf != nullptr) {
    std::string conf = dir_.file("extra.conf");
    std::ofstream(conf) << c.dnsmasq_conf;
    // chmod is not cut by the umask, so the 0666 case is truly writable by others; under a umask
    // of 022 the file would be created as 0644.
    chmod(conf.c_str(), c.conf_mode);
    extra["VMNET_DNSMASQ_CONF"] = conf;
  }
  run_result result = run_program(daemon_argv("shared", c.gateway), environment(extra), START_WAIT);
  EXPECT_EQ(result.status, 1);
  // The error output must hold the specific cause, the failing return code and a line that starts
  // with "start: ".
  EXPECT_NE(result.err.find(c.reported), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("start(): vmnet_return_t VMNET_"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\nstart: "), std::string::npos) << result.err;
  // A start that went through prints the lease file; a failed one must not.
  EXPECT_EQ(result.out.find("* vmnet_lease_file_key"), std::string::npos);
  expect_nothing_left("vmnet0");
}

const std::map<std::string, std::string> BOTH = {{"nft", ""}, {"dnsmasq", ""}};
// Refuses only calls whose first argument is -f, which load rules. Other calls reach the real nft,
// so the daemon can still list and delete tables.
const std::string REFUSING_NFT =
    "#!/bin/sh\n"
    "if [ \"$1\" = -f ]; then echo 'Error: Could not process rule: Operation not supported' >&2; exit 1; fi\n"
    "exec /usr/sbin/nft \"$@\"\n";

INSTANTIATE_TEST_SUITE_P(
    Causes, FailedStart,
    testing::Values(
        failed_start{"no_dnsmasq", {{"nft", ""}}, "198.18.5.1", nullptr, 0, "vmnet: dnsmasq was not found in PATH"},
        failed_start{"no_nft", {{"dnsmasq", ""}}, "198.18.5.1", nullptr, 0, "vmnet: nft was not found in PATH"},
        failed_start{"subnet_in_use", BOTH, "198.19.0.9", nullptr, 0,
                     "vmnet: the subnet 198.19.0.0/24 is already in use on the host (by uplink)"},
        failed_start{"rule_refused", {{"dnsmasq", ""}, {"nft", REFUSING_NFT}}, "198.18.5.1", nullptr, 0,
                     "vmnet: nft could not add the rules of vmnet0: Error: Could not process rule"},
        failed_start{"dnsmasq_refuses_its_configuration", BOTH, "198.18.5.1", "no-such-option\n", 0644,
                     "vmnet: dnsmasq could not serve vmnet0"},
        failed_start{"configuration_others_may_write", BOTH, "198.18.5.1", "dhcp-boot=x\n", 0666,
                     "must name a regular file owned by root and writable by nobody else"},
        failed_start{"gateway_is_the_broadcast_address", BOTH, "198.18.5.255", nullptr, 0,
                     "is the network or broadcast address of 198.18.5.0/24"}),
    [](const testing::TestParamInfo<failed_start> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(LinuxNetworkCleanup, WithoutIPv6TheNetworkIsIPv4Only) {
  // The default setting applies to interfaces created later in this namespace, so vmnet0 comes up
  // without IPv6 while the existing uplink keeps its own.
  ASSERT_TRUE(world_->host.run({"/bin/sh", "-c", "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6"}));
  network_daemon daemon(daemon_argv("shared", "198.18.5.1"), environment(), dir_);
  ASSERT_TRUE(daemon.wait_for_out("* vmnet_lease_file_key: ", START_WAIT)) << daemon.err();
  EXPECT_NE(daemon.err().find("vmnet: IPv6 is disabled on vmnet0; the guests get IPv4 only\n"), std::string::npos)
      << daemon.err();
  // start_parameter gives an empty text when the key was not printed.
  EXPECT_EQ(start_parameter(daemon, "vmnet_nat66_prefix_key"), "");
  std::string rules = run_program(world_->host.inside({"/usr/sbin/nft", "list", "table", "inet", "kivo_vmnet_vmnet0"})).out;
  // Finding the IPv4 rule first shows that the table was really listed, which gives the missing
  // ip6 rule its meaning.
  EXPECT_NE(rules.find("ip saddr 198.18.5.0/24"), std::string::npos) << rules;
  EXPECT_EQ(rules.find("ip6 saddr"), std::string::npos) << rules;
  daemon.send_signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(START_WAIT), 1);
  expect_nothing_left("vmnet0");
}

}  // namespace
