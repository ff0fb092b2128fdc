// Real QEMU guests sharing quaybridge's socket: each is leased by the daemon's dnsmasq, and a
// guest that is paused does not keep the others from their leases.
#include <signal.h>

#include <thread>

#include <gtest/gtest.h>

#include "vmnet_linux_harness.h"

using namespace daemon_test;

namespace {

constexpr milliseconds GUEST_WAIT{90000};
constexpr milliseconds START_WAIT{15000};
// More than a paused guest's socket and the daemon's buffers for it can hold together.
constexpr int FLOOD_FRAMES = 2000;

class GuestsOnTheSocket : public testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_VMNET_LINUX();
    host_ = std::make_unique<netns>();
    ASSERT_TRUE(host_->ready());
    daemon_ = std::make_unique<network_daemon>(
        host_->inside({program("quaybridge"), "--vmnet-mode=host", "--vmnet-gateway=198.18.5.1", socket()}),
        std::map<std::string, std::string>{{"VMNET_BACKEND", "tap"}, {"VMNET_RUN_DIR", dir_.file("run")}}, dir_);
    ASSERT_TRUE(daemon_->wait_for_out("* vmnet_lease_file_key: ", START_WAIT)) << daemon_->err();
    leases_ = start_parameter(*daemon_, "vmnet_lease_file_key");
  }

  std::string socket() const { return dir_.file("sock"); }

  void expect_leased(const qemu_guest &guest) {
    std::optional<std::string> leased = wait_for_lease(leases_, guest.mac(), GUEST_WAIT);
    ASSERT_TRUE(leased) << guest.console();
    EXPECT_TRUE(address_in_range(*leased, "198.18.5.2", "198.18.5.254")) << *leased;
  }

  temp_dir dir_;
  std::unique_ptr<netns> host_;
  std::unique_ptr<network_daemon> daemon_;
  std::string leases_;
};

TEST_F(GuestsOnTheSocket, TwoGuestsAreBothLeased) {
  qemu_guest first(stream_netdev(socket()), guest_mac(1), dir_);
  qemu_guest second(stream_netdev(socket()), guest_mac(2), dir_);
  expect_leased(first);
  expect_leased(second);
  EXPECT_NE(wait_for_lease(leases_, first.mac(), milliseconds(0)), wait_for_lease(leases_, second.mac(), milliseconds(0)));
}

// A paused guest's socket fills up and stays full; the hub must go on serving the others.
TEST_F(GuestsOnTheSocket, APausedGuestDoesNotKeepTheOthersFromTheirLeases) {
  qemu_guest paused(stream_netdev(socket()), guest_mac(3), dir_);
  ASSERT_TRUE(daemon_->wait_for_out("Accepted a connection", START_WAIT)) << daemon_->out();
  paused.pause();
  // Broadcasts of a type the guests ignore fill the paused guest's socket; the sender may
  // block when the daemon holds back, so it sends from a thread of its own.
  switch_client flooder(socket());
  ASSERT_TRUE(flooder.connected());
  std::thread flood([&flooder] {
    bytes frame = make_frame(1514, 0x5a);
    frame[12] = 0x88;
    frame[13] = 0xb5;
    for (int i = 0; i < FLOOD_FRAMES && flooder.send_frame(frame); i++) {
    }
  });
  qemu_guest first(stream_netdev(socket()), guest_mac(1), dir_);
  qemu_guest second(stream_netdev(socket()), guest_mac(2), dir_);
  expect_leased(first);
  expect_leased(second);
  flooder.shutdown_now();
  flood.join();
  paused.resume();
}

}  // namespace
