// Sends towards the switch through a replaceable send function that plays a switch without
// buffer space or with a broken port, with packets read from a real simulated interface.
#include "ferrywire/vde_relay.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "common/daemon.h"
#include "daemon_harness.h"

using namespace daemon_test;

namespace {

constexpr dispatch_time_t FIVE_SECONDS = 5'000'000'000ull;

// The test thread sets this up and reads it back, while in the batch tests the sends run on the
// events queue's worker. played_send takes the mutex; the tests read without it, after
// deliver_to_vde has returned or burst has seen the event handled.
struct played_switch {
  std::mutex mutex;
  int no_buffers_left = 0;      // sends refused with ENOBUFS before the next one goes out
  // Compared with sent.size(), so ENOBUFS refusals do not count: 2 fails the third frame that
  // would go out, however many retries came before. SIZE_MAX is never reached and means no
  // failure.
  size_t broken_at = SIZE_MAX;  // the send that fails with EPIPE, counted in frames sent
  bool short_sends = false;
  int attempts = 0;
  std::vector<bytes> sent;
};

played_switch *played = nullptr;

// Plays one call of vde_send. Refusals for lack of buffers are used up first, then the single
// broken send, then frames are recorded. A short send still records the whole frame; only the
// returned length is one less.
ssize_t played_send(VDECONN *, const void *buffer, size_t length, int) {
  std::lock_guard lock(played->mutex);
  played->attempts++;
  if (played->no_buffers_left > 0) {
    played->no_buffers_left--;
    errno = ENOBUFS;
    return -1;
  }
  if (played->sent.size() == played->broken_at) {
    // The failure happens once. A failed send adds nothing to sent, so without this reset the
    // sizes would stay equal and every later send would fail too.
    played->broken_at = SIZE_MAX;
    errno = EPIPE;
    return -1;
  }
  auto *bytes_in = static_cast<const unsigned char *>(buffer);
  played->sent.emplace_back(bytes_in, bytes_in + length);
  return played->short_sends ? static_cast<ssize_t>(length) - 1 : static_cast<ssize_t>(length);
}

// Puts played_send in place of the real send for one test. The function pointer and played are
// process-wide, so TearDown restores both before the next test.
class SendToSwitch : public testing::Test {
 protected:
  void SetUp() override {
    played = &switch_;
    vde_send_function = played_send;
    // Never dereferenced: every send goes to played_send.
    relay_.conn = reinterpret_cast<VDECONN *>(&switch_);
  }
  void TearDown() override {
    relay_.conn = nullptr;
    vde_send_function = vde_send;
    played = nullptr;
    // One test switches debug on; left on, its lines would break the tests that compare the whole
    // of stderr.
    debug = false;
  }

  played_switch switch_;
  vde_relay relay_;
};

TEST_F(SendToSwitch, RetriesWithoutLimitWhileTheSwitchHasNoBufferSpace) {
  switch_.no_buffers_left = 25;
  debug = true;
  bytes frame = make_frame(60, 0x01);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(deliver_to_vde(&relay_, 4, frame.size(), frame.data()));
  std::string err = testing::internal::GetCapturedStderr();
  // 25 refusals and the one send that succeeds make 26 attempts, all inside a single
  // deliver_to_vde call.
  EXPECT_EQ(switch_.attempts, 26);
  EXPECT_EQ(switch_.sent, std::vector<bytes>{frame});
  EXPECT_EQ(lines_with(err, "DEBUG| [Handler i=4] No buffers available, trying again").size(), 25u);
  // Position 0: this line is printed once, ahead of the retry loop, so nothing may come before it.
  EXPECT_EQ(err.find("DEBUG| [Handler i=4] Sending to VDE: 60 bytes\n"), 0u) << err;
  EXPECT_NE(err.find("DEBUG| [Handler i=4] Sent to VDE: 60 bytes\n"), std::string::npos) << err;
}

// A 60-byte frame is answered with 59. That is not negative, so the retry loop is passed over, and
// deliver_to_vde sets EMSGSIZE itself, which gives the text expected here.
TEST_F(SendToSwitch, ShortSendIsReportedAndStopsTheBatch) {
  switch_.short_sends = true;
  bytes frame = make_frame(60, 0x02);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(deliver_to_vde(&relay_, 0, frame.size(), frame.data()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vde_send: Message too long\n");
}

TEST_F(SendToSwitch, ClosedPortTakesNoMoreSends) {
  // A new relay has a null conn, the same state vde_relay_close leaves. The attempts count of 0
  // shows that the send function is not even reached.
  vde_relay closed;
  bytes frame = make_frame(60, 0x03);
  EXPECT_FALSE(deliver_to_vde(&closed, 0, frame.size(), frame.data()));
  EXPECT_EQ(switch_.attempts, 0);
}

// Batches read from a simulated interface and delivered the way the daemon does it.
class BatchToSwitch : public SendToSwitch {
 protected:
  void SetUp() override {
    SendToSwitch::SetUp();
    network_ = std::make_unique<sim_network>(dir_.file("net"));
    setenv("VMNET_BACKEND", network_->backend().c_str(), 1);
    unsetenv("VMNET_MAX_PACKET_SIZE");
    xpc_object_t desc = xpc_dictionary_create();
    dispatch_queue_t start_queue = dispatch_queue_create("test.start", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t started = dispatch_semaphore_create(0);
    vmnet_return_t status = VMNET_FAILURE;
    // The callback runs on another thread and writes status through a reference; waiting for the
    // semaphore makes the value visible before it is checked.
    interface_ = vmnet_start_interface(desc, start_queue, [&](vmnet_return_t s, xpc_object_t) {
      status = s;
      dispatch_semaphore_signal(started);
    });
    ASSERT_EQ(dispatch_semaphore_wait(started, FIVE_SECONDS), 0);
    ASSERT_EQ(status, VMNET_SUCCESS);
    ASSERT_TRUE(network_->wait_for_interface());
    // A serial queue has one worker at a time, so events are handled one after another and sent
    // keeps the order of the packets.
    events_ = dispatch_queue_create("test.events", DISPATCH_QUEUE_SERIAL);
    handled_ = dispatch_semaphore_create(0);
    ASSERT_EQ(vmnet_interface_set_event_callback(
                  interface_, VMNET_INTERFACE_PACKETS_AVAILABLE, events_,
                  [this](interface_event_t, xpc_object_t event) {
                    handle_vmnet_event(interface_, event, 1514, deliver_to_vde, &relay_);
                    // Signalled only after the handler has returned, so whoever waits on handled_
                    // finds the event's sends finished.
                    dispatch_semaphore_signal(handled_);
                  }),
              VMNET_SUCCESS);
    xpc_release(desc);
    dispatch_release(start_queue);
    dispatch_release(started);
  }

  void TearDown() override {
    dispatch_queue_t stop_queue = dispatch_queue_create("test.stop", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t stopped = dispatch_semaphore_create(0);
    // The stop is waited for before the queue is released and before the base TearDown clears
    // played, which played_send dereferences.
    vmnet_stop_interface(interface_, stop_queue, [&](vmnet_return_t) { dispatch_semaphore_signal(stopped); });
    dispatch_semaphore_wait(stopped, FIVE_SECONDS);
    dispatch_release(stop_queue);
    dispatch_release(stopped);
    dispatch_release(events_);
    dispatch_release(handled_);
    SendToSwitch::TearDown();
  }

  // Presents the packets as one event and waits until it has been handled.
  void burst(const std::vector<bytes> &packets) {
    ASSERT_TRUE(network_->hold());
    for (const bytes &packet : packets) ASSERT_TRUE(network_->send(packet));
    ASSERT_TRUE(network_->release());
    // One wait matches one event. A second event from the same burst would leave a signal behind,
    // and the next burst would return too early.
    ASSERT_EQ(dispatch_semaphore_wait(handled_, FIVE_SECONDS), 0);
  }

  // Consecutive values mark the frames, so a lost or swapped frame shows in a comparison:
  // frames(0x10, 5) uses 0x10 to 0x14. Values wrap after 255, so more than 256 frames would
  // repeat.
  static std::vector<bytes> frames(unsigned char first, int count) {
    std::vector<bytes> result;
    for (int i = 0; i < count; i++) result.push_back(make_frame(100, static_cast<unsigned char>(first + i)));
    return result;
  }

  // Declared before network_ and therefore destroyed after it: the folder outlasts the network
  // whose path lies in it.
  temp_dir dir_;
  std::unique_ptr<sim_network> network_;
  interface_ref interface_ = nullptr;
  dispatch_queue_t events_ = nullptr;
  dispatch_semaphore_t handled_ = nullptr;
};

// All three refusals hit the first packet, since it is retried before the next is taken: 3 + 5 = 8
// attempts.
TEST_F(BatchToSwitch, PacketRefusedForLackOfBuffersGoesOutAndTheRestFollowInOrder) {
  switch_.no_buffers_left = 3;
  burst(frames(0x10, 5));
  EXPECT_EQ(switch_.sent, frames(0x10, 5));
  EXPECT_EQ(switch_.attempts, 8);
}

TEST_F(BatchToSwitch, OtherFailureDropsTheRestOfTheBatchOnly) {
  // Two frames go out, then the third meets EPIPE, which is not retried; deliver_to_vde answers
  // false and the batch ends there.
  switch_.broken_at = 2;
  testing::internal::CaptureStderr();
  burst(frames(0x20, 5));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vde_send: Broken pipe\n");
  EXPECT_EQ(switch_.sent, frames(0x20, 2)) << "the third failed; the fourth and fifth were dropped";

  burst(frames(0x30, 3));
  std::vector<bytes> expected = frames(0x20, 2);
  for (const bytes &frame : frames(0x30, 3)) expected.push_back(frame);
  EXPECT_EQ(switch_.sent, expected) << "the next event is handled normally";
}

// The 70 packets are read as batches of 32, 32 and 6. The first send fails and takes the other 31
// of its batch with it, leaving frames 32 to 69, 38 in all.
TEST_F(BatchToSwitch, FailureInTheFirstOf70DropsOnlyThatBatchOf32) {
  switch_.broken_at = 0;
  testing::internal::CaptureStderr();
  burst(frames(0, 70));
  testing::internal::GetCapturedStderr();
  std::vector<bytes> all = frames(0, 70);
  EXPECT_EQ(switch_.sent, std::vector<bytes>(all.begin() + 32, all.end()))
      << "a failed batch does not stop the later batches of the same event";
}

}  // namespace
