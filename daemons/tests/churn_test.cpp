// quaybridge while fifty clients connect, send and leave at random: two steady clients that
// exchange numbered frames all the while lose none, and the daemon ends up with the
// descriptors it began with.
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"
#include "load_harness.h"

using namespace daemon_test;
using std::chrono::steady_clock;

namespace {

constexpr int CHURN_CLIENTS = 50;
constexpr uint32_t DEFAULT_SEED = 20261221;
// Churn slots 0 to 49 mark their frames 1 to 50, so these three values, 160, 176 and 153, cannot
// be mistaken for theirs.
constexpr unsigned char MARKER_A = 0xa0;
constexpr unsigned char MARKER_B = 0xb0;
constexpr unsigned char NETWORK_MARKER = 0x99;
// Frames a steady sender may have on the way before its peer has read them.
constexpr uint32_t WINDOW = 64;
// No wait of the test is longer: a daemon that stalls for this long fails it.
constexpr milliseconds STALL{10000};
// The longest a churn client waits on the daemon before it gives up on a connection.
constexpr milliseconds CHURN_WAIT{2000};

// FAULT_SECONDS in the environment makes a longer soak of it.
std::chrono::seconds churn_time() {
  // atoi gives 0 for text that is not a number, so such a value, like zero or a negative one,
  // falls back to 20 seconds.
  const char *given = getenv("FAULT_SECONDS");
  return std::chrono::seconds(given != nullptr && atoi(given) > 0 ? atoi(given) : 20);
}

// How a churn client leaves.
enum ending { CLEAN, CUT_FRAME, OVERSIZED_HEADER, HALF_CLOSE, ENDINGS };
// Indexed by ending, so the order must match the enumerators.
const char *const ENDING_NAMES[ENDINGS] = {"clean", "cut_frame", "oversized_header", "half_closed"};

// All churn threads add to one instance at the same time, hence the atomics.
struct churn_figures {
  std::atomic<uint64_t> connections{0};
  std::atomic<uint64_t> frames{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> endings[ENDINGS] = {};
};

// A client that stays: sends numbered frames as long as its peer keeps up, and checks that the
// peer's frames come whole, in order and without a gap. It reads on after a fault, so that the
// daemon never waits on it.
class steady_client {
 public:
  steady_client(const std::string &path, unsigned char marker, unsigned char peer_marker)
      : client_(path), marker_(marker), peer_marker_(peer_marker) {
    bound_socket_waits(client_.fd(), STALL);
  }
  // Both threads use this object's members, so they are joined before any member is destroyed. The
  // joinable checks in the stop methods also let a client go that was never started.
  ~steady_client() {
    stop_sending();
    stop_receiving();
  }
  steady_client(const steady_client &) = delete;
  steady_client &operator=(const steady_client &) = delete;

  bool connected() const { return client_.connected(); }
  // The sender keeps a reference to peer and reads its count, so peer must live until this
  // client's stop_sending has returned.
  void start(const steady_client &peer) {
    receiver_ = std::thread([this] { receive_loop(); });
    sender_ = std::thread([this, &peer] { send_loop(peer); });
  }
  void stop_sending() {
    sending_ = false;
    if (sender_.joinable()) sender_.join();
  }
  void stop_receiving() {
    // The receive loop waits at most 100 ms at a time for a frame, so it notices the cleared flag
    // soon and the join does not hang on a quiet connection.
    receiving_ = false;
    if (receiver_.joinable()) receiver_.join();
  }
  uint32_t sent() const { return sent_; }
  uint32_t received() const { return received_; }
  uint64_t others() const { return others_; }
  std::string fault() const {
    std::lock_guard lock(fault_lock_);
    return fault_;
  }

 private:
  // Keeps the first fault only: one lost frame puts every later one out of step, and those reports
  // would hide the cause.
  void note_fault(const std::string &what) {
    std::lock_guard lock(fault_lock_);
    if (fault_.empty()) fault_ = what;
  }

  void send_loop(const steady_client &peer) {
    for (uint32_t seq = 0; sending_; seq++) {
      // Restarted for each frame, so STALL limits the wait for one place in the window and not the
      // whole run.
      auto since = steady_clock::now();
      // With nothing received by the peer, frames 0 to 63 go out and frame 64 waits until the peer
      // has counted frame 0.
      while (sending_ && seq >= peer.received() + WINDOW) {
        if (steady_clock::now() - since > STALL) return note_fault("no frame came through for a while");
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      // The wait above also ends when sending is stopped; without this check one more frame would
      // go out beyond the window.
      if (!sending_) return;
      if (!client_.send_frame(numbered_frame(marker_, seq))) {
        return note_fault("sending frame " + std::to_string(seq) + " failed");
      }
      // Raised only after the send, so the peer may briefly have counted a frame that is missing
      // here. The number is final once the sender is joined.
      sent_ = seq + 1;
    }
  }

  void receive_loop() {
    frame_stream stream(client_.fd());
    while (receiving_) {
      std::optional<bytes> frame = stream.next(milliseconds(100));
      if (!frame) {
        // An empty result means either that the 100 ms passed or that the stream is over; only the
        // second is a fault.
        if (stream.ended()) return note_fault("the daemon closed the connection");
        continue;
      }
      numbered_check check = check_numbered(*frame, peer_marker_);
      // The switch is a hub, so frames of churn clients and of the network arrive here too. They
      // are counted but not checked.
      if (!check.from_marker) {
        others_++;
      } else if (!check.intact) {
        note_fault("frame " + std::to_string(check.seq) + " came damaged (" + std::to_string(frame->size()) + " bytes)");
      } else if (check.seq != received_) {
        // received_ stays at the missing number. If frame 5 is lost, the peer can send up to frame
        // 68 and then stalls, so a loss cannot go unnoticed.
        note_fault("frame " + std::to_string(check.seq) + " came where " + std::to_string(received_.load()) + " was due");
      } else {
        received_++;
      }
    }
  }

  switch_client client_;
  const unsigned char marker_;
  const unsigned char peer_marker_;
  std::atomic<bool> sending_{true};
  std::atomic<bool> receiving_{true};
  std::atomic<uint32_t> sent_{0};
  std::atomic<uint32_t> received_{0};
  std::atomic<uint64_t> others_{0};
  // mutable, so that the const fault() can lock it.
  mutable std::mutex fault_lock_;
  std::string fault_;
  std::thread sender_;
  std::thread receiver_;
};

// One churn slot: connects, sends a few frames while it reads what comes, leaves in one of the
// endings, and again, until the end time.
void churn(const std::string &path, int slot, uint32_t seed, steady_clock::time_point end,
           churn_figures &figures) {
  // Each slot has its own generator, so its sequence of choices depends on the seed and slot alone
  // and not on how the threads interleave.
  std::mt19937 random(seed + static_cast<uint32_t>(slot));
  auto pick = [&random](uint32_t below) { return random() % below; };
  const auto marker = static_cast<unsigned char>(1 + slot);
  while (steady_clock::now() < end) {
    switch_client client(path);
    if (!client.connected()) {
      figures.refused++;
      // Keeps a slot from spinning while connections are refused.
      std::this_thread::sleep_for(milliseconds(10));
      continue;
    }
    figures.connections++;
    // From 0 to 11 frames, so some clients leave without having sent any.
    uint32_t frames = pick(12);
    for (uint32_t i = 0; i < frames && steady_clock::now() < end; i++) {
      // Frames are 60 to 1514 bytes long. A failed send ends only this loop; the slot still goes
      // through an ending.
      if (!send_draining(client.fd(), with_header(make_frame(60 + pick(1455), marker)), CHURN_WAIT)) break;
      figures.frames++;
      discard_incoming(client.fd(), milliseconds(20 + pick(100)));
    }
    auto how = static_cast<ending>(pick(ENDINGS));
    switch (how) {
      case CLEAN:
        break;
      case CUT_FRAME: {
        bytes cut = {0x00, 0x00, 0x05, 0xea};  // announces 1514 bytes
        // Keeps the four header bytes and adds 0 to 1513 bytes of body, at least one fewer than
        // announced, so the daemon's reader meets the end of the stream within a frame.
        cut.resize(4 + pick(1514), marker);
        send_draining(client.fd(), cut, CHURN_WAIT);
        break;
      }
      case OVERSIZED_HEADER:
        // Announces 65537 bytes, one more than MAX_CLIENT_FRAME, so the daemon drops the
        // connection on the header alone.
        send_draining(client.fd(), {0x00, 0x01, 0x00, 0x01}, CHURN_WAIT);
        break;
      case HALF_CLOSE:
        // The daemon's reader sees the stream end while this side can still read; the client then
        // waits for the daemon to close its end.
        shutdown(client.fd(), SHUT_WR);
        client.wait_closed(CHURN_WAIT);
        break;
      // Only the number of endings, which pick(ENDINGS) cannot return; listed so that the switch
      // names every enumerator.
      case ENDINGS:
        break;
    }
    // Counts the ending chosen, even if its sends failed.
    figures.endings[how]++;
  }
}

void record(const std::string &key, uint64_t value) {
  testing::Test::RecordProperty(key, std::to_string(value));
}

TEST(Churn, SteadyClientsLoseNothingWhileFiftyOthersComeAndGo) {
  const uint32_t seed = fault_seed(DEFAULT_SEED);
  temp_dir dir;
  sim_network network(dir.file("net"));
  const std::string path = dir.file("sock");
  daemon_process daemon({program("quaybridge"), "--vmnet-gateway=192.168.105.1", path},
                        {{"VMNET_BACKEND", network.backend()}}, dir);
  ASSERT_TRUE(network.wait_for_interface()) << daemon.err();
  ASSERT_TRUE(daemon.wait_for_out("* vmnet_max_packet_size_key")) << daemon.err();
  // The baseline, taken with no client connected. Each connection costs the daemon one descriptor,
  // so later counts should be this plus the clients still there.
  const int at_start = open_descriptors(daemon.pid());
  ASSERT_GT(at_start, 0);
  network_drain drain(network);

  auto a = std::make_unique<steady_client>(path, MARKER_A, MARKER_B);
  auto b = std::make_unique<steady_client>(path, MARKER_B, MARKER_A);
  ASSERT_TRUE(a->connected() && b->connected());
  // Both are in the daemon's table before the first frame, so that none misses frame 0.
  ASSERT_TRUE(eventually([&] { return lines_with(daemon.out(), "Accepted a connection").size() == 2; }));
  a->start(*b);
  b->start(*a);

  churn_figures figures;
  const auto end = steady_clock::now() + churn_time();
  // From here to the joins no ASSERT may be used: it would return from the test with threads still
  // joinable, which ends the program.
  std::vector<std::thread> churners;
  for (int slot = 0; slot < CHURN_CLIENTS; slot++) {
    // std::thread copies its arguments and the atomics cannot be copied, so figures goes by
    // reference; it outlives the threads because they are joined below.
    churners.emplace_back(churn, path, slot, seed, end, std::ref(figures));
  }
  std::atomic<uint64_t> injected{0};
  std::thread network_traffic([&] {
    while (steady_clock::now() < end) {
      if (network.send(make_frame(200, NETWORK_MARKER))) injected++;
      std::this_thread::sleep_for(milliseconds(20));
    }
  });
  // The steady clients go on sending until the last churn client has left, so their exchange spans
  // the whole churn.
  for (std::thread &churner : churners) churner.join();
  network_traffic.join();

  // Both senders stop first, which fixes the sent counts, while the receivers run on to collect
  // the frames still on the way.
  a->stop_sending();
  b->stop_sending();
  EXPECT_TRUE(eventually([&] { return b->received() == a->sent() && a->received() == b->sent(); }, STALL))
      << "A sent " << a->sent() << ", B got " << b->received() << "; B sent " << b->sent() << ", A got "
      << a->received();
  // Polled, because the daemon closes a departed client's descriptor some time after the client
  // has gone.
  EXPECT_TRUE(eventually([&] { return open_descriptors(daemon.pid()) == at_start + 2; }, STALL))
      << "with the steady clients alone: " << open_descriptors(daemon.pid()) << " descriptors, "
      << at_start << " at the start";
  // The receivers must end before the daemon is stopped, or they would record its closing of the
  // connections as a fault.
  a->stop_receiving();
  b->stop_receiving();
  EXPECT_EQ(a->fault(), "");
  EXPECT_EQ(b->fault(), "");
  // Copied out now, since the clients are destroyed next and the figures are still needed for the
  // checks and the summary.
  const uint32_t a_to_b = b->received(), b_to_a = a->received();
  const uint64_t heard = a->others() + b->others();
  a.reset();
  b.reset();
  EXPECT_TRUE(eventually([&] { return open_descriptors(daemon.pid()) == at_start; }, STALL))
      << open_descriptors(daemon.pid()) << " descriptors at the end, " << at_start << " at the start";
  EXPECT_GT(a_to_b, 0u);
  EXPECT_GT(b_to_a, 0u);
  // More connections than slots proves that at least one slot left and came back.
  EXPECT_GT(figures.connections.load(), static_cast<uint64_t>(CHURN_CLIENTS));
  ASSERT_TRUE(daemon.running()) << daemon.err();

  daemon.send_signal(SIGTERM);
  EXPECT_EQ(daemon.wait_exit(), 1);
  // Looked at after the exit, so that reports written during the shutdown are included.
  EXPECT_EQ(sanitizer_report(daemon.err()), "");

  std::string endings;
  for (int how = 0; how < ENDINGS; how++) {
    endings += std::string(how == 0 ? "" : ", ") + ENDING_NAMES[how] + " " + std::to_string(figures.endings[how].load());
    record(std::string("ending_") + ENDING_NAMES[how], figures.endings[how]);
  }
  // The casts match %llu, as uint64_t is a different type from one platform to another.
  printf("churn figures: seed %u, %d churn clients for %llds: %llu connections (%s), %llu churn frames, "
         "%llu refused connects; steady frames A->B %u, B->A %u, %llu other frames heard by them; "
         "network packets injected %llu, drained %llu\n",
         seed, CHURN_CLIENTS, static_cast<long long>(churn_time().count()),
         static_cast<unsigned long long>(figures.connections.load()), endings.c_str(),
         static_cast<unsigned long long>(figures.frames.load()),
         static_cast<unsigned long long>(figures.refused.load()), a_to_b, b_to_a,
         static_cast<unsigned long long>(heard), static_cast<unsigned long long>(injected.load()),
         static_cast<unsigned long long>(drain.packets()));
  record("seed", seed);
  record("churn_connections", figures.connections);
  record("churn_frames", figures.frames);
  record("steady_frames_a_to_b", a_to_b);
  record("steady_frames_b_to_a", b_to_a);
  record("network_packets_injected", injected);
  record("daemon_descriptors", static_cast<uint64_t>(at_start));
}

}  // namespace
