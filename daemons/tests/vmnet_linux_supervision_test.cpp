// dnsmasq under the daemon's supervision: restarted when it dies, given up with a message when
// it cannot serve again, and in every case gone after the daemon's stop.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "vmnet_linux_harness.h"

using namespace daemon_test;

namespace {

// Runs quaybridge in host mode inside a fresh network namespace and kills its dnsmasq, or the
// daemon itself, to see how the other one copes. The fixture's start() must come first: it
// launches the daemon, waits for its start parameters and derives from them the lease and pid file
// paths that the tests read. Each test then sends its signal, watches the daemon's output and the
// pid file, and ends by stopping the daemon and checking that no process, nft table or lease file
// remains.
constexpr milliseconds START_WAIT{15000};
constexpr milliseconds GUEST_WAIT{90000};

// Gives -1 when the file is absent, empty or does not start with a number, as may happen while
// dnsmasq is being replaced.
pid_t pid_in(const std::string &path) {
  std::ifstream file(path);
  pid_t pid = -1;
  return (file >> pid) ? pid : -1;
}

// Signal 0 delivers nothing and only tests that the process exists. The pid > 0 guard matters
// because kill() takes 0 and -1 as groups of processes, so the -1 of pid_in must not reach it.
bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }

class Supervision : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_VMNET_LINUX();
    host_ = std::make_unique<netns>();
    ASSERT_TRUE(host_->ready());
  }

  void start(const std::map<std::string, std::string> &extra = {}) {
    std::map<std::string, std::string> env = {{"VMNET_BACKEND", "tap"}, {"VMNET_RUN_DIR", dir_.file("run")}};
    // insert keeps keys that are already there, so extra can add variables such as PATH but cannot
    // replace the two above.
    env.insert(extra.begin(), extra.end());
    daemon_ = std::make_unique<network_daemon>(
        host_->inside({program("quaybridge"), "--vmnet-mode=host", "--vmnet-gateway=198.18.5.1", dir_.file("sock")}),
        env, dir_);
    ASSERT_TRUE(daemon_->wait_for_out("* vmnet_lease_file_key: ", START_WAIT)) << daemon_->err();
    leases_ = start_parameter(*daemon_, "vmnet_lease_file_key");
    // The pid file is looked for beside the lease file: a/b/leases gives a/b/dnsmasq.pid.
    pid_file_ = leases_.substr(0, leases_.rfind('/')) + "/dnsmasq.pid";
  }

  void stop_and_expect_nothing_left() {
    daemon_->send_signal(SIGTERM);
    EXPECT_EQ(daemon_->wait_exit(START_WAIT), 1);
    // The run folder's path lies in this test's own temp_dir, so it picks out the processes of
    // this test.
    EXPECT_TRUE(processes_mentioning(dir_.file("run")).empty());
    EXPECT_TRUE(vmnet_tables(*host_).empty());
    EXPECT_FALSE(file_exists(leases_));
  }

  temp_dir dir_;
  std::unique_ptr<netns> host_;
  std::unique_ptr<network_daemon> daemon_;
  std::string leases_;
  std::string pid_file_;
};

TEST_F(Supervision, ADeadServerIsRestartedAndLeasesAgain) {
  start();
  pid_t first = pid_in(pid_file_);
  ASSERT_TRUE(alive(first));
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // 137 is 128 + 9, the shell's way of writing a death by SIGKILL.
  ASSERT_TRUE(daemon_->wait_for_err("vmnet: dnsmasq on vmnet0 exited (status 137); restarting it", START_WAIT))
      << daemon_->err();
  // The file may still hold the old pid or be unreadable for a moment, so the pid must be both new
  // and alive.
  ASSERT_TRUE(eventually([&] { pid_t now = pid_in(pid_file_); return now != first && alive(now); }, START_WAIT));

  qemu_guest guest(stream_netdev(dir_.file("sock")), guest_mac(1), dir_);
  std::optional<std::string> leased = wait_for_lease(leases_, guest.mac(), GUEST_WAIT);
  ASSERT_TRUE(leased) << guest.console();
  EXPECT_TRUE(address_in_range(*leased, "198.18.5.2", "198.18.5.254")) << *leased;
  stop_and_expect_nothing_left();
}

TEST_F(Supervision, AServerThatCannotServeAgainIsReportedAndTheDaemonGoesOn) {
  // dnsmasq that serves once and refuses every later start.
  std::string folder = dir_.file("bin");
  std::filesystem::create_directory(folder);
  std::filesystem::create_symlink("/usr/sbin/nft", folder + "/nft");
  std::string marker = dir_.file("served-once");
  // The first run leaves the marker and becomes the real dnsmasq through exec, under the same pid;
  // later runs find the marker and exit with 3. Commands have absolute paths because PATH holds
  // this folder alone.
  std::ofstream(folder + "/dnsmasq") << "#!/bin/sh\n[ -e " << marker << " ] && exit 3\n/usr/bin/touch " << marker
                                     << "\nexec /usr/sbin/dnsmasq \"$@\"\n";
  chmod((folder + "/dnsmasq").c_str(), 0755);
  start({{"PATH", folder}});
  ASSERT_EQ(kill(pid_in(pid_file_), SIGTERM), 0);
  ASSERT_TRUE(daemon_->wait_for_err("vmnet: dnsmasq could not serve vmnet0 (exit status 3); DHCP and DNS stay down",
                                    START_WAIT))
      << daemon_->err();
  // The switch still serves its clients.
  switch_client client(dir_.file("sock"));
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(daemon_->wait_for_out("Accepted a connection", START_WAIT));
  EXPECT_TRUE(daemon_->running());
  stop_and_expect_nothing_left();
}

TEST_F(Supervision, AServerLeftByAKilledDaemonIsEndedByTheNextOne) {
  start();
  pid_t stale = pid_in(pid_file_);
  ASSERT_TRUE(alive(stale));
  daemon_->send_signal(SIGKILL);
  // Waits for the daemon's end, so that the check below sees what outlived it.
  daemon_->wait_exit(START_WAIT);
  ASSERT_TRUE(alive(stale)) << "no shutdown sequence ran, so dnsmasq is still there";

  // The next daemon gets the same device name in the same namespace, and so the same run folder.
  start();
  EXPECT_NE(daemon_->err().find("vmnet: ending dnsmasq (pid " + std::to_string(stale) + ") left on "),
            std::string::npos)
      << daemon_->err();
  EXPECT_TRUE(eventually([&] { return !alive(stale); }, START_WAIT));
  EXPECT_TRUE(alive(pid_in(pid_file_)));
  EXPECT_NE(pid_in(pid_file_), stale);
  stop_and_expect_nothing_left();
}

}  // namespace
