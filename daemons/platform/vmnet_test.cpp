// The packet interface on its simulated network, in-process.
#include "platform/vmnet.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "daemon_harness.h"

using namespace daemon_test;

namespace {

// Counted in nanoseconds: the longest a test waits for a handler before the wait is reported as a
// failure instead of hanging.
constexpr dispatch_time_t FIVE_SECONDS = 5'000'000'000ull;

// What the start completion reported, copied out because params belong to the interface layer and
// last only for that call. The status defaults to a failure, so a handler that never ran cannot
// pass for a success.
struct started_interface {
  interface_ref interface = nullptr;
  vmnet_return_t status = VMNET_FAILURE;
  int error = 0;
  uint64_t max_packet_size = 0;
};

// Turns the asynchronous start into a blocking call: the handler fills result on its own queue and
// signals, and the caller waits for that signal before returning.
started_interface start_on(const std::string &backend, const char *max_packet_size = nullptr) {
  setenv("VMNET_BACKEND", backend.c_str(), 1);
  if (max_packet_size != nullptr) {
    setenv("VMNET_MAX_PACKET_SIZE", max_packet_size, 1);
  } else {
    // Environment variables outlive a test, so a size set by an earlier start in the same process
    // would otherwise carry over to this one.
    unsetenv("VMNET_MAX_PACKET_SIZE");
  }
  xpc_object_t desc = xpc_dictionary_create();
  xpc_dictionary_set_uint64(desc, vmnet_operation_mode_key, 1001);
  dispatch_queue_t queue = dispatch_queue_create("test.start", DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  started_interface result;
  result.interface = vmnet_start_interface(desc, queue, [&](vmnet_return_t status, xpc_object_t params) {
    result.status = status;
    // errno belongs to a thread, so it has to be read here, on the thread that runs the handler,
    // and not after the wait.
    result.error = errno;
    if (params != nullptr) result.max_packet_size = xpc_dictionary_get_uint64(params, vmnet_max_packet_size_key);
    dispatch_semaphore_signal(done);
  });
  xpc_release(desc);
  // The handler writes to locals by reference, so the wait has to come before the queue and
  // semaphore are released and result is returned.
  EXPECT_EQ(dispatch_semaphore_wait(done, FIVE_SECONDS), 0);
  dispatch_release(queue);
  dispatch_release(done);
  return result;
}

vmnet_return_t stop_interface(interface_ref interface) {
  dispatch_queue_t queue = dispatch_queue_create("test.stop", DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  vmnet_return_t status = VMNET_FAILURE;
  vmnet_stop_interface(interface, queue, [&](vmnet_return_t s) {
    status = s;
    dispatch_semaphore_signal(done);
  });
  EXPECT_EQ(dispatch_semaphore_wait(done, FIVE_SECONDS), 0);
  dispatch_release(queue);
  dispatch_release(done);
  return status;
}

// The packet is taken by value because an iovec needs a pointer to writable bytes. An empty packet
// becomes a descriptor of size 0.
vmnet_return_t write_packet(interface_ref interface, bytes packet) {
  struct iovec vector = {packet.data(), packet.size()};
  struct vmpktdesc descriptor = {packet.size(), &vector, 1, 0};
  int count = 1;
  return vmnet_write(interface, &descriptor, &count);
}

TEST(VmnetInterface, StartFailsWhenNobodyListens) {
  temp_dir dir;
  // The directory exists but holds no socket of that name, which is why the error is ENOENT.
  started_interface started = start_on("unixgram:" + dir.file("nobody"));
  EXPECT_EQ(started.status, VMNET_FAILURE);
  EXPECT_EQ(started.error, ENOENT);
}

TEST(VmnetInterface, UnknownBackendIsAnInvalidArgument) {
  started_interface started = start_on("carrier-pigeon");
  EXPECT_EQ(started.status, VMNET_INVALID_ARGUMENT);
}

TEST(VmnetInterface, WritesReachThePeerAndEmptyOrOversizedPacketsAreRefused) {
  temp_dir dir;
  sim_network network(dir.file("net"));
  started_interface started = start_on(network.backend());
  ASSERT_EQ(started.status, VMNET_SUCCESS);
  EXPECT_EQ(started.max_packet_size, 1514u);
  ASSERT_TRUE(network.wait_for_interface());

  EXPECT_EQ(write_packet(started.interface, make_frame(1514, 0x01)), VMNET_SUCCESS);
  EXPECT_EQ(network.receive(), make_frame(1514, 0x01));
  // One byte above the reported maximum of 1514; together with the write before it, this pins the
  // limit exactly.
  EXPECT_EQ(write_packet(started.interface, make_frame(1515, 0x02)), VMNET_PACKET_TOO_BIG);
  EXPECT_EQ(errno, EMSGSIZE);
  EXPECT_EQ(write_packet(started.interface, {}), VMNET_INVALID_ARGUMENT);
  // Neither refused packet may reach the peer, so nothing arrives within 100 ms.
  EXPECT_EQ(network.receive(milliseconds(100)), std::nullopt);

  EXPECT_EQ(stop_interface(started.interface), VMNET_SUCCESS);
  // The handle stays valid after a stop, so later calls still answer with a status.
  EXPECT_EQ(write_packet(started.interface, make_frame(60, 0x03)), VMNET_INVALID_ACCESS);
  EXPECT_EQ(stop_interface(started.interface), VMNET_INVALID_ACCESS) << "stops once";
}

TEST(VmnetInterface, MaximumPacketSizeIsSettable) {
  temp_dir dir;
  sim_network network(dir.file("net"));
  started_interface started = start_on(network.backend(), "65536");
  ASSERT_EQ(started.status, VMNET_SUCCESS);
  EXPECT_EQ(started.max_packet_size, 65536u);
  ASSERT_TRUE(network.wait_for_interface());
  EXPECT_EQ(write_packet(started.interface, make_frame(65536, 0x04)), VMNET_SUCCESS);
  EXPECT_EQ(network.receive(), make_frame(65536, 0x04));
  EXPECT_EQ(write_packet(started.interface, make_frame(65537, 0x05)), VMNET_PACKET_TOO_BIG);
  stop_interface(started.interface);

  // The first value is a number but is refused as a size, the second has a trailing letter. Both
  // make the start fail rather than fall back to the default.
  EXPECT_EQ(start_on(network.backend(), "12").status, VMNET_INVALID_ARGUMENT);
  EXPECT_EQ(start_on(network.backend(), "1k").status, VMNET_INVALID_ARGUMENT);
}

// Each event announces what waits; a read takes no more than its room, and what is left is
// announced again.
TEST(VmnetInterface, EventsAnnounceWaitingPacketsAndReadsTakeAtMostTheirRoom) {
  temp_dir dir;
  sim_network network(dir.file("net"));
  started_interface started = start_on(network.backend());
  ASSERT_EQ(started.status, VMNET_SUCCESS);
  ASSERT_TRUE(network.wait_for_interface());

  // Shared between the handler on the events queue and the test body, hence the mutex.
  std::mutex mutex;
  std::vector<uint64_t> estimates;
  std::vector<bytes> packets;
  dispatch_semaphore_t all_read = dispatch_semaphore_create(0);
  dispatch_queue_t events = dispatch_queue_create("test.events", DISPATCH_QUEUE_SERIAL);
  ASSERT_EQ(vmnet_interface_set_event_callback(
                started.interface, VMNET_INTERFACE_PACKETS_AVAILABLE, events,
                [&](interface_event_t, xpc_object_t event) {
                  // Room for three packets while five are sent, so one read cannot take them all.
                  std::vector<bytes> buffers(3, bytes(1514));
                  std::vector<struct iovec> vectors(3);
                  std::vector<struct vmpktdesc> descriptors(3);
                  for (int i = 0; i < 3; i++) {
                    vectors[i] = {buffers[i].data(), buffers[i].size()};
                    descriptors[i] = {buffers[i].size(), &vectors[i], 1, 0};
                  }
                  int count = 3;
                  EXPECT_EQ(vmnet_read(started.interface, descriptors.data(), &count), VMNET_SUCCESS);
                  std::lock_guard lock(mutex);
                  estimates.push_back(xpc_dictionary_get_uint64(event, vmnet_estimated_packets_available_key));
                  for (int i = 0; i < count; i++) {
                    // After the read vm_pkt_size is the packet's length, so a 1514-byte buffer is
                    // cut to, say, 60 bytes before it is compared.
                    buffers[i].resize(descriptors[i].vm_pkt_size);
                    packets.push_back(buffers[i]);
                  }
                  // The count goes from 3 to 5 over the two reads, so this signals once, after the
                  // last packet.
                  if (packets.size() == 5) dispatch_semaphore_signal(all_read);
                }),
            VMNET_SUCCESS);

  // Holding the network lets all five packets wait together; otherwise the first event could
  // announce fewer and the estimates would vary from run to run.
  ASSERT_TRUE(network.hold());
  for (int i = 0; i < 5; i++) ASSERT_TRUE(network.send(make_frame(60 + i, static_cast<unsigned char>(i))));
  ASSERT_TRUE(network.release());
  ASSERT_EQ(dispatch_semaphore_wait(all_read, FIVE_SECONDS), 0);
  std::lock_guard lock(mutex);
  // The first event announces 5, its read takes 3, and the second event announces the remaining 5
  // - 3 = 2.
  EXPECT_EQ(estimates, (std::vector<uint64_t>{5, 2}));
  for (int i = 0; i < 5; i++) EXPECT_EQ(packets[i], make_frame(60 + i, static_cast<unsigned char>(i)));
  stop_interface(started.interface);
  dispatch_release(events);
  dispatch_release(all_read);
}

TEST(VmnetInterface, PeerThatStopsReadingExhaustsTheBuffersInsteadOfBlocking) {
  temp_dir dir;
  sim_network network(dir.file("net"));
  started_interface started = start_on(network.backend());
  ASSERT_EQ(started.status, VMNET_SUCCESS);
  ASSERT_TRUE(network.wait_for_interface());
  vmnet_return_t status = VMNET_SUCCESS;
  // The peer never receives here, so its buffers fill up. The bound of 100000 packets, about 151
  // MB, ends the loop even if no write is ever refused.
  for (int i = 0; i < 100000 && status == VMNET_SUCCESS; i++) {
    status = write_packet(started.interface, make_frame(1514, 0x07));
  }
  EXPECT_EQ(status, VMNET_BUFFER_EXHAUSTED);
  EXPECT_EQ(stop_interface(started.interface), VMNET_SUCCESS);
}

}  // namespace
