// quaybridge with clients that do not keep up: one that never reads, clients that leave while
// frames are on their way to them. The steady clients lose nothing, nothing is cut or mixed,
// and no thread or descriptor is left behind.
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "load_harness.h"
#include "switch_fixture.h"

using namespace daemon_test;

namespace {

constexpr unsigned char MARKER_A = 0xa0;
constexpr unsigned char NETWORK_MARKER = 0x99;
constexpr unsigned char PROBE_MARKER = 0x5c;
constexpr unsigned char MARKERS[] = {MARKER_A, NETWORK_MARKER, PROBE_MARKER};
constexpr int SENDERS = 3;
constexpr milliseconds STALL{20000};

// Reads numbered frames from the senders of MARKERS off a client's socket and checks that each
// comes whole and, per sender, in rising order; with every_one, also that none is missing.
class numbered_reader {
 public:
  numbered_reader(int fd, bool every_one) : stream_(fd), every_one_(every_one) {}
  ~numbered_reader() { stop(); }
  void start() {
    thread_ = std::thread([this] {
      while (running_) read_one(milliseconds(50));
    });
  }
  void stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  // Reads until done() holds; false when the wait passed or the stream ended first.
  template <typename Done>
  bool read_until(Done done, milliseconds wait) {
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline || stream_.ended()) return false;
      read_one(milliseconds(50));
    }
    return true;
  }
  uint64_t received() const { return received_; }
  uint32_t from(unsigned char marker) const { return count_[slot(marker)]; }
  // The sequence number of the last frame from marker, when one came.
  std::optional<uint32_t> last(unsigned char marker) const {
    if (count_[slot(marker)] == 0) return std::nullopt;
    return last_[slot(marker)].load();
  }
  // Frames from none of the senders.
  uint64_t others() const { return others_; }
  std::string fault() const { return fault_; }

 private:
  static int slot(unsigned char marker) {
    for (int k = 0; k < SENDERS; k++) {
      if (MARKERS[k] == marker) return k;
    }
    return 0;
  }
  void read_one(milliseconds wait) {
    std::optional<bytes> frame = stream_.next(wait);
    if (!frame) return;
    received_++;
    for (int k = 0; k < SENDERS; k++) {
      numbered_check check = check_numbered(*frame, MARKERS[k]);
      if (!check.from_marker) continue;
      if (!check.intact) {
        note("a damaged frame of " + std::to_string(frame->size()) + " bytes");
      } else if (count_[k] > 0 && check.seq <= last_[k]) {
        note("frame " + std::to_string(check.seq) + " after " + std::to_string(last_[k]));
      } else if (every_one_ && check.seq != count_[k]) {
        note("frame " + std::to_string(check.seq) + " where " + std::to_string(count_[k].load()) + " was due");
      }
      last_[k] = check.seq;
      count_[k]++;
      return;
    }
    others_++;
  }
  void note(const std::string &what) {
    if (fault_.empty()) fault_ = what;
  }

  frame_stream stream_;
  const bool every_one_;
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> received_{0};
  std::atomic<uint64_t> others_{0};
  std::atomic<uint32_t> count_[SENDERS] = {};
  std::atomic<uint32_t> last_[SENDERS] = {};
  std::string fault_;
  std::thread thread_;
};

uint64_t dropped_in_closing_line(const std::string &out, int fd) {
  for (const std::string &line : lines_with(out, "Closing a connection (fd " + std::to_string(fd) + ")")) {
    size_t at = line.find("): ");
    if (at != std::string::npos) return std::stoull(line.substr(at + 3));
  }
  return 0;
}

class SlowClients : public SocketSwitch {};

// C connects and reads nothing while A sends and the network delivers, more than C's queue and
// socket hold. B gets every frame; C's queue drops frames for C alone, and what C finally
// reads is whole and in order; the closing line counts exactly what C missed.
TEST_F(SlowClients, StoppedClientLosesFramesForItselfAlone) {
  // About 8 MB in all: twice what C's queue and socket hold.
  constexpr uint32_t FRAMES = 5000;
  start({{"DEBUG", "1"}});
  auto c = connect();
  auto a = connect();
  auto b = connect();
  const int c_fd = accepted_fds_[0];
  numbered_reader at_b(b->fd(), true);
  at_b.start();
  // Each sender keeps within a window of what B has read: a B that falls behind by its whole
  // queue (a slow machine, a sanitizer build) would lose frames by design, which is not what
  // this test is about. C still gets far more than its queue holds.
  constexpr uint32_t WINDOW = 512;
  const auto keep_within_window = [&](unsigned char marker, uint32_t seq) {
    auto since = std::chrono::steady_clock::now();
    while (seq >= at_b.from(marker) + WINDOW && std::chrono::steady_clock::now() - since < STALL) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  };
  std::thread from_a([&] {
    for (uint32_t seq = 0; seq < FRAMES; seq++) {
      keep_within_window(MARKER_A, seq);
      if (!send_draining(a->fd(), with_header(numbered_frame(MARKER_A, seq)), STALL)) return;
    }
  });
  std::thread from_network([&] {
    for (uint32_t seq = 0; seq < FRAMES; seq++) {
      keep_within_window(NETWORK_MARKER, seq);
      network_->send(numbered_frame(NETWORK_MARKER, seq));
    }
  });
  network_drain drain(*network_);
  const bool all_came =
      eventually([&] { return at_b.from(MARKER_A) == FRAMES && at_b.from(NETWORK_MARKER) == FRAMES; }, STALL);
  if (!all_came) daemon_->send_signal(SIGKILL);  // senders blocked on a stuck daemon return
  from_a.join();
  from_network.join();
  ASSERT_TRUE(all_came) << "B got " << at_b.from(MARKER_A) << " of A's frames and " << at_b.from(NETWORK_MARKER)
                        << " network packets of " << FRAMES << " each";
  at_b.stop();
  EXPECT_EQ(at_b.fault(), "");

  // C wakes up: it reads what was kept for it, and probes from the network until one comes.
  numbered_reader at_c(c->fd(), false);
  // Each probe waits behind what C's queue held when it came, and once the last one sent has
  // come, every frame offered to C has either reached it or been dropped.
  uint32_t probes = 0;
  bool last_probe_came = false;
  while (!last_probe_came && probes < 50) {
    ASSERT_TRUE(network_->send(numbered_frame(PROBE_MARKER, probes)));
    const uint32_t sent = probes++;
    last_probe_came = at_c.read_until([&] { return at_c.last(PROBE_MARKER) == sent; }, milliseconds(1000));
  }
  ASSERT_TRUE(last_probe_came) << probes << " probes sent";
  EXPECT_EQ(at_c.fault(), "");
  EXPECT_EQ(at_c.others(), 0u);
  const uint64_t c_got = at_c.received();
  EXPECT_LT(at_c.from(MARKER_A) + at_c.from(NETWORK_MARKER), 2 * FRAMES) << "C's queue never filled";

  c->close_now();
  ASSERT_TRUE(daemon_->wait_for_out("Closing a connection (fd " + std::to_string(c_fd) + ")")) << daemon_->out();
  const uint64_t dropped = dropped_in_closing_line(daemon_->out(), c_fd);
  EXPECT_EQ(dropped, 2 * FRAMES + probes - c_got) << daemon_->out();
  EXPECT_NE(daemon_->err().find("Dropped from socket " + std::to_string(accepted_fds_[1]) + " to socket " +
                                std::to_string(c_fd) + ": its queue is full\n"),
            std::string::npos);
  EXPECT_NE(daemon_->err().find("Dropped for the socket " + std::to_string(c_fd) + ": its queue is full\n"),
            std::string::npos);
  EXPECT_EQ(daemon_->err().find("Dropped for the socket " + std::to_string(accepted_fds_[2]) + ":"), std::string::npos)
      << "B never lost a frame";
}

// While clients come and leave without reading, a steady client gets every packet of every
// batch from the network, whatever failed towards the clients that left.
TEST_F(SlowClients, DepartingClientsCostTheOthersNothing) {
  constexpr uint32_t PACKETS = 10000;
  constexpr int LEAVERS = 8;
  start();
  auto steady = connect();
  numbered_reader at_steady(steady->fd(), true);
  at_steady.start();
  std::atomic<bool> churning{true};
  std::atomic<uint64_t> came_and_went{0};
  std::vector<std::thread> leavers;
  for (int i = 0; i < LEAVERS; i++) {
    leavers.emplace_back([&] {
      while (churning) {
        switch_client leaver(socket_path());
        // Served (the network's packets reach it) before it leaves with frames unread.
        if (leaver.receive_frame(milliseconds(1000))) came_and_went++;
      }
    });
  }
  // Sent as fast as they go, so that the interface reads them in batches, but within a window
  // of what the steady client has read: one that falls behind by its whole queue loses
  // frames by design, which is not what this test is about.
  constexpr uint32_t WINDOW = 512;
  bool all_sent = true;
  for (uint32_t seq = 0; seq < PACKETS && all_sent; seq++) {
    auto since = std::chrono::steady_clock::now();
    while (seq >= at_steady.from(NETWORK_MARKER) + WINDOW && std::chrono::steady_clock::now() - since < STALL) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    all_sent = network_->send(numbered_frame(NETWORK_MARKER, seq));
  }
  EXPECT_TRUE(all_sent) << daemon_->err();
  EXPECT_TRUE(eventually([&] { return at_steady.from(NETWORK_MARKER) == PACKETS || !at_steady.fault().empty(); }, STALL));
  churning = false;
  for (std::thread &leaver : leavers) leaver.join();
  at_steady.stop();
  EXPECT_EQ(at_steady.from(NETWORK_MARKER), PACKETS);
  EXPECT_EQ(at_steady.fault(), "");
  EXPECT_GT(came_and_went.load(), 100u);
  EXPECT_TRUE(daemon_->running()) << daemon_->err();
}

// With one client that never reads, 200 clients come, send and go: each leaves its reader,
// writer and descriptor behind it.
TEST_F(SlowClients, ClientsThatComeAndGoLeaveNoThreadsOrDescriptors) {
  start();
  auto never_reads = connect();
  const int threads_before = thread_count(daemon_->pid());
  const int descriptors_before = open_descriptors(daemon_->pid());
  ASSERT_GT(threads_before, 0);
  // More than the socket of the client that never reads holds: writing to it blocks from
  // here on.
  network_drain drain(*network_);
  for (int i = 0; i < 300; i++) ASSERT_TRUE(network_->send(make_frame(1514, 0x42)));
  for (int i = 0; i < 200; i++) {
    switch_client client(socket_path());
    ASSERT_TRUE(client.connected()) << "client " << i << " " << strerror(errno);
    for (int k = 0; k < 3; k++) {
      if (!send_draining(client.fd(), with_header(make_frame(1514, static_cast<unsigned char>(i))), milliseconds(2000))) break;
    }
  }
  ASSERT_TRUE(closed_connections(200, STALL)) << daemon_->out();
  // Idle workers of the daemon's queues retire after a few seconds of nothing to do.
  EXPECT_TRUE(eventually([&] { return thread_count(daemon_->pid()) <= threads_before + 2; }, STALL))
      << thread_count(daemon_->pid()) << " threads, " << threads_before << " before";
  EXPECT_TRUE(eventually([&] { return open_descriptors(daemon_->pid()) == descriptors_before; }, STALL))
      << open_descriptors(daemon_->pid()) << " descriptors, " << descriptors_before << " before";
  EXPECT_TRUE(daemon_->running());
}

}  // namespace
