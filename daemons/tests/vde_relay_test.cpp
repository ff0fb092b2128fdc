// ferrywire between a real vde_switch and the simulated network.
#include <signal.h>

#include <memory>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "vde_harness.h"

using namespace daemon_test;

namespace {

// Puts ferrywire between two ends that the test holds: plug_ on the VDE side and network_ on the
// vmnet side. Each test body calls start() itself, because environment and switch URL differ
// between tests.
class VdeRelay : public testing::Test {
 protected:
  // Starts ferrywire on switch_url (the test's switch when empty).
  void SetUp() override { SKIP_WITHOUT_VDE(); }

  void start(std::map<std::string, std::string> env = {}, std::string switch_url = "") {
    // With a URL given, no switch is run and switch_ stays null, so such a test must not ask it
    // for its path.
    if (switch_url.empty()) {
      switch_ = std::make_unique<vde_switch_process>(dir_);
      ASSERT_TRUE(switch_->started());
      switch_url = switch_->path();
    }
    network_ = std::make_unique<sim_network>(dir_.file("net"));
    // Set after the caller's entries, so the simulated network is used whatever env held before.
    env["VMNET_BACKEND"] = network_->backend();
    daemon_ = std::make_unique<daemon_process>(
        std::vector<std::string>{program("ferrywire"), "--vmnet-gateway=192.168.105.1", "-p",
                                 pidfile(), switch_url},
        env, dir_);
    ASSERT_TRUE(network_->wait_for_interface()) << daemon_->err();
    // Waits for content and not just for the file, which may exist for a moment before the pid is
    // written into it.
    ASSERT_TRUE(eventually([&] { return !read_file(pidfile()).empty(); })) << daemon_->err();
    plug_ = std::make_unique<vde_plug>(switch_url);
    ASSERT_TRUE(plug_->opened());
  }

  std::string pidfile() const { return dir_.file("pid"); }

  // Destroyed from the bottom up: the plug closes and ferrywire stops before the network and the
  // switch they use, and the folder with their sockets goes last.
  temp_dir dir_;
  std::unique_ptr<vde_switch_process> switch_;
  std::unique_ptr<sim_network> network_;
  std::unique_ptr<daemon_process> daemon_;
  std::unique_ptr<vde_plug> plug_;
};

TEST_F(VdeRelay, FrameFromTheSwitchReachesTheNetwork) {
  start();
  ASSERT_TRUE(plug_->send(make_frame(1514, 0x21)));
  // receive() gives an optional, and an empty one never equals a frame, so a lost frame fails here
  // too.
  EXPECT_EQ(network_->receive(), make_frame(1514, 0x21));
  ASSERT_TRUE(plug_->send(make_frame(60, 0x22)));
  EXPECT_EQ(network_->receive(), make_frame(60, 0x22));
}

TEST_F(VdeRelay, NetworkPacketsReachTheSwitchInOrder) {
  start();
  ASSERT_TRUE(network_->send(make_frame(200, 0x30)));
  EXPECT_EQ(plug_->receive(), make_frame(200, 0x30));
  ASSERT_TRUE(network_->hold());
  // The markers 0 to 39 make each frame distinct, so a lost or swapped one shows up at its index
  // below.
  for (int i = 0; i < 40; i++) ASSERT_TRUE(network_->send(make_frame(100, static_cast<unsigned char>(i))));
  ASSERT_TRUE(network_->release());
  for (int i = 0; i < 40; i++) {
    EXPECT_EQ(plug_->receive(), make_frame(100, static_cast<unsigned char>(i))) << i;
  }
}

// vde_switch cuts frames to 1518 bytes; the library's point-to-point link carries any size.
TEST_F(VdeRelay, FrameOf65536BytesReachesTheInterfaceWhole) {
  // The interface's limit is raised to the size of the frame, and both ends open the same ptp URL
  // in place of a switch.
  start({{"VMNET_MAX_PACKET_SIZE", "65536"}}, "ptp://" + dir_.file("ptp"));
  ASSERT_TRUE(plug_->send(make_frame(65536, 0x65)));
  EXPECT_EQ(network_->receive(), make_frame(65536, 0x65));
}

// vde_switch passes frames of up to 1518 bytes; the interface takes 1514.
TEST_F(VdeRelay, FrameThatTheInterfaceRefusesIsDroppedAndRelayingGoesOn) {
  start({{"DEBUG", "1"}});
  // 1518 bytes are four more than the interface takes. The 60-byte frame sent next must then be
  // the first to arrive, which shows both the drop and that the relay went on.
  ASSERT_TRUE(plug_->send(make_frame(1518, 0x66)));
  ASSERT_TRUE(plug_->send(make_frame(60, 0x67)));
  EXPECT_EQ(network_->receive(), make_frame(60, 0x67)) << "the refused frame came first, or nothing came";
  // No wait is needed: the second frame has come through, so the relay is already past the refusal
  // and its lines.
  EXPECT_NE(daemon_->err().find("main(): vmnet_return_t VMNET_PACKET_TOO_BIG\n"), std::string::npos) << daemon_->err();
  EXPECT_NE(daemon_->err().find("DEBUG| [VDE-to-VMNET i=0] Dropped: the interface refused 1518 bytes (1 frames refused so far)\n"),
            std::string::npos)
      << daemon_->err();
  // A refused frame is reported as a drop, not as a failed write.
  EXPECT_EQ(daemon_->err().find("vmnet_write:"), std::string::npos);
  // The opposite direction must work after the refusal as well.
  ASSERT_TRUE(network_->send(make_frame(70, 0x68)));
  EXPECT_EQ(plug_->receive(), make_frame(70, 0x68));
  EXPECT_TRUE(daemon_->running());
  daemon_->send_signal(SIGTERM);
  EXPECT_EQ(daemon_->wait_exit(), 1);
  EXPECT_FALSE(file_exists(pidfile()));
}

TEST_F(VdeRelay, DebugLinesFollowEachFrame) {
  start({{"DEBUG", "1"}});
  ASSERT_TRUE(plug_->send(make_frame(99, 0x01)));
  ASSERT_TRUE(network_->receive().has_value());
  // The two directions log from their own threads; let the first finish its lines before the
  // second starts, so each direction's lines can be checked as one block.
  ASSERT_TRUE(daemon_->wait_for_err("DEBUG| [VDE-to-VMNET i=1] Receiving from VDE\n")) << daemon_->err();
  ASSERT_TRUE(network_->send(make_frame(77, 0x02)));
  ASSERT_TRUE(plug_->receive().has_value());
  ASSERT_TRUE(daemon_->wait_for_err("DEBUG| [Handler i=0] Sent to VDE: 77 bytes\n")) << daemon_->err();
  // Taken after both waits, so one copy of the log holds the lines of both directions.
  std::string err = daemon_->err();
  EXPECT_NE(err.find("DEBUG| Opening VDE \"" + switch_->path() + "\" (for UNIX group \"staff\")\n"), std::string::npos);
  // The counter starts at 0 for the first frame; the closing i=1 line shows the loop back at
  // waiting for the next one.
  EXPECT_NE(err.find("DEBUG| [VDE-to-VMNET i=0] Receiving from VDE\n"
                     "DEBUG| [VDE-to-VMNET i=0] Received from VDE: 99 bytes\n"
                     "DEBUG| [VDE-to-VMNET i=0] Sending to VMNET: 99 bytes\n"
                     "DEBUG| main(): vmnet_return_t VMNET_SUCCESS\n"
                     "DEBUG| [VDE-to-VMNET i=0] Sent to VMNET: 99 bytes\n"
                     "DEBUG| [VDE-to-VMNET i=1] Receiving from VDE\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("DEBUG| [Handler i=0] Sending to VDE: 77 bytes\n"), std::string::npos);
}

// No simulated network is created at the backend's path. The run is expected to fail at vde_open,
// before vmnet would be started, and still to take its pid file away.
TEST(VdeRelayStart, NoSwitchListeningReportsVdeOpenAndRemovesThePidFile) {
  SKIP_WITHOUT_VDE();
  temp_dir dir;
  run_result result = run_program({program("ferrywire"), "--vmnet-gateway=192.168.105.1", "-p",
                                   dir.file("pid"), dir.file("no-switch")},
                                  {{"VMNET_BACKEND", "unixgram:" + dir.file("net")}});
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("vde_open: "), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("Initializing"), std::string::npos) << "vmnet is not started";
  EXPECT_FALSE(file_exists(dir.file("pid")));
}

}  // namespace
