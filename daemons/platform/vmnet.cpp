#include "platform/vmnet.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/host_network.h"
#include "platform/packet_device.h"
#include "platform/thread.h"

const char *const vmnet_operation_mode_key = "vmnet_operation_mode_key";
const char *const vmnet_shared_interface_name_key = "vmnet_shared_interface_name_key";
const char *const vmnet_start_address_key = "vmnet_start_address_key";
const char *const vmnet_end_address_key = "vmnet_end_address_key";
const char *const vmnet_subnet_mask_key = "vmnet_subnet_mask_key";
const char *const vmnet_interface_id_key = "vmnet_interface_id_key";
const char *const vmnet_nat66_prefix_key = "vmnet_nat66_prefix_key";
const char *const vmnet_mtu_key = "vmnet_mtu_key";
const char *const vmnet_max_packet_size_key = "vmnet_max_packet_size_key";
const char *const vmnet_tap_device_key = "vmnet_tap_device_key";
const char *const vmnet_lease_file_key = "vmnet_lease_file_key";
const char *const vmnet_estimated_packets_available_key = "vmnet_estimated_packets_available_key";

namespace {

// Packets taken from the device but not yet read; beyond this the device is left to queue.
constexpr size_t ARRIVED_LIMIT = 1024;

}  // namespace

struct vmnet_interface {
  // Held while the device is set up and while it is taken down, so that a stop during the
  // start waits for the start to finish and then undoes all of it.
  std::mutex setup;
  std::mutex mutex;  // everything below but the device descriptor's use
  // Held shared while the device is written, exclusively while it is closed.
  std::shared_mutex io;
  packet_device device;
  int stop_fd = -1;  // readable once the interface stops
  int event_done_fd = -1;  // readable when an event's handler has returned
  bool started = false;
  bool stopping = false;
  std::deque<std::vector<unsigned char>> arrived;
  std::vector<std::vector<unsigned char>> spare;  // buffers of packets already read
  bool held = false;
  dispatch_queue_t events_queue = nullptr;
  vmnet_event_handler event_handler;
  bool event_running = false;
  std::thread watcher;
};

namespace {

// Every interface ever started, kept until the process ends: handles stay valid for late
// events and readers whatever the caller does with them.
std::mutex registry_mutex;
std::vector<vmnet_interface *> *registry = new std::vector<vmnet_interface *>;

vmnet_interface *new_interface() {
  auto *interface = new vmnet_interface;
  std::lock_guard lock(registry_mutex);
  registry->push_back(interface);
  return interface;
}

void copy_start_parameters(xpc_object_t start, xpc_object_t params, const packet_device &device) {
  xpc_dictionary_set_uint64(params, vmnet_mtu_key, device.max_packet_size - ETHERNET_HEADER_SIZE);
  xpc_dictionary_set_uint64(params, vmnet_max_packet_size_key, device.max_packet_size);
  if (const unsigned char *id = xpc_dictionary_get_uuid(start, vmnet_interface_id_key)) {
    xpc_dictionary_set_uuid(params, vmnet_interface_id_key, id);
  }
  for (const char *key : {vmnet_start_address_key, vmnet_end_address_key, vmnet_subnet_mask_key,
                          vmnet_nat66_prefix_key}) {
    if (const char *text = xpc_dictionary_get_string(start, key)) {
      xpc_dictionary_set_string(params, key, text);
    }
  }
}

vmnet_return_t open_device(xpc_object_t start, xpc_object_t params, packet_device *device) {
  const char *backend = getenv("VMNET_BACKEND");
  if (backend == nullptr || strcmp(backend, "tap") == 0) {
    return tap_device_open(start, params, device);
  }
  constexpr const char prefix[] = "unixgram:";
  if (strncmp(backend, prefix, sizeof prefix - 1) == 0) {
    return unixgram_device_open(backend + sizeof prefix - 1, params, device);
  }
  fprintf(stderr, "VMNET_BACKEND: unknown backend \"%s\"\n", backend);
  errno = EINVAL;
  return VMNET_INVALID_ARGUMENT;
}

// Undoes a device's network and closes it, which deletes a TAP device.
void close_device(packet_device *device) {
  host_network_stop(device->network);
  device->network = nullptr;
  if (device->fd >= 0) close(device->fd);
  device->fd = -1;
}

void start_now(interface_ref interface, xpc_object_t start, const vmnet_start_handler &handler) {
  xpc_object_t params = xpc_dictionary_create();
  packet_device device;
  std::unique_lock setup(interface->setup);
  vmnet_return_t status = open_device(start, params, &device);
  int saved_errno = errno;
  if (status == VMNET_SUCCESS) {
    std::unique_lock io(interface->io);
    std::lock_guard lock(interface->mutex);
    if (interface->stopping) {
      close_device(&device);
      status = VMNET_FAILURE;
      saved_errno = ECANCELED;
    } else {
      interface->device = device;
      interface->started = true;
      copy_start_parameters(start, params, device);
    }
  }
  setup.unlock();
  errno = saved_errno;
  handler(status, status == VMNET_SUCCESS ? params : nullptr);
  xpc_release(params);
}

// Takes every frame that waits on the device into the arrived queue, in buffers recycled from
// earlier reads. Returns true when a datagram peer released a hold, which is announced even
// when nothing arrived.
bool take_arrivals(interface_ref interface) {
  bool released = false;
  std::vector<unsigned char> frame;
  for (;;) {
    {
      std::lock_guard lock(interface->mutex);
      if (interface->arrived.size() >= ARRIVED_LIMIT) break;
      if (frame.empty() && !interface->spare.empty()) {
        frame = std::move(interface->spare.back());
        interface->spare.pop_back();
      }
    }
    frame.resize(interface->device.max_packet_size);
    ssize_t n = interface->device.datagram
                    ? recv(interface->device.fd, frame.data(), frame.size(), MSG_DONTWAIT)
                    : read(interface->device.fd, frame.data(), frame.size());
    if (n < 0) break;  // drained (EAGAIN), or a device error that poll reports again
    std::lock_guard lock(interface->mutex);
    if (n == 0 && interface->device.datagram) {
      interface->held = !interface->held;
      released = released || !interface->held;
      continue;
    }
    frame.resize(static_cast<size_t>(n));
    interface->arrived.push_back(std::move(frame));
    frame.clear();
  }
  if (!frame.empty()) {
    std::lock_guard lock(interface->mutex);
    interface->spare.push_back(std::move(frame));
  }
  return released;
}

// Announces the arrived packets in one event. The next event waits until this one's handler
// has returned, so that events never overtake each other; meanwhile the device is drained on.
void announce(interface_ref interface) {
  xpc_object_t info = xpc_dictionary_create();
  xpc_dictionary_set_uint64(info, vmnet_estimated_packets_available_key, interface->arrived.size());
  interface->event_running = true;
  vmnet_event_handler handler = interface->event_handler;
  dispatch_async(interface->events_queue, [interface, handler, info] {
    handler(VMNET_INTERFACE_PACKETS_AVAILABLE, info);
    xpc_release(info);
    {
      std::lock_guard done(interface->mutex);
      interface->event_running = false;
    }
    uint64_t one = 1;
    (void)!write(interface->event_done_fd, &one, sizeof one);
  });
}

void watch_device(interface_ref interface) {
  bool announce_release = false;
  for (;;) {
    bool full = false;
    {
      std::lock_guard lock(interface->mutex);
      if (interface->stopping) return;
      if (!interface->event_running && !interface->held &&
          (announce_release || !interface->arrived.empty())) {
        announce_release = false;
        announce(interface);
      }
      full = interface->arrived.size() >= ARRIVED_LIMIT;
    }
    struct pollfd watched[3] = {{interface->device.fd, static_cast<short>(full ? 0 : POLLIN), 0},
                                {interface->stop_fd, POLLIN, 0},
                                {interface->event_done_fd, POLLIN, 0}};
    if (poll(watched, 3, -1) < 0 && errno != EINTR) return;
    if (watched[1].revents != 0) return;
    if (watched[2].revents != 0) {
      uint64_t count;
      (void)!read(interface->event_done_fd, &count, sizeof count);
    }
    if (watched[0].revents != 0 && take_arrivals(interface)) announce_release = true;
  }
}

// How long a write waits for a device that cannot take a packet before refusing it, as the
// framework refuses packets it has no room for.
constexpr int WRITE_WAIT_MILLISECONDS = 1000;

// Waits until the device can take a write. VMNET_SUCCESS when it can; VMNET_BUFFER_EXHAUSTED
// when it could not within the wait; VMNET_INVALID_ACCESS when the interface stopped.
vmnet_return_t wait_writable(interface_ref interface) {
  struct pollfd watched[2] = {{interface->device.fd, POLLOUT, 0}, {interface->stop_fd, POLLIN, 0}};
  int ready;
  while ((ready = poll(watched, 2, WRITE_WAIT_MILLISECONDS)) < 0) {
    if (errno != EINTR) return VMNET_FAILURE;
  }
  if (watched[1].revents != 0) {
    errno = ECANCELED;
    return VMNET_INVALID_ACCESS;
  }
  if (ready == 0) {
    errno = ENOBUFS;
    return VMNET_BUFFER_EXHAUSTED;
  }
  return VMNET_SUCCESS;
}

vmnet_return_t write_one(interface_ref interface, const struct vmpktdesc &packet) {
  if (packet.vm_pkt_size == 0) {
    errno = EINVAL;
    return VMNET_INVALID_ARGUMENT;
  }
  if (packet.vm_pkt_size > interface->device.max_packet_size) {
    errno = EMSGSIZE;
    return VMNET_PACKET_TOO_BIG;
  }
  // The descriptor's vectors may be longer than the packet: send only the packet's bytes.
  std::vector<struct iovec> vectors;
  size_t remaining = packet.vm_pkt_size;
  for (uint32_t v = 0; v < packet.vm_pkt_iovcnt && remaining > 0; v++) {
    size_t length = std::min(remaining, packet.vm_pkt_iov[v].iov_len);
    vectors.push_back({packet.vm_pkt_iov[v].iov_base, length});
    remaining -= length;
  }
  if (remaining > 0) {
    errno = EINVAL;
    return VMNET_INVALID_ARGUMENT;
  }
  struct msghdr message = {};
  message.msg_iov = vectors.data();
  message.msg_iovlen = vectors.size();
  for (;;) {
    ssize_t n = interface->device.datagram
                    ? sendmsg(interface->device.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL)
                    : writev(interface->device.fd, vectors.data(), static_cast<int>(vectors.size()));
    if (n >= 0) return VMNET_SUCCESS;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return VMNET_FAILURE;
    vmnet_return_t room = wait_writable(interface);
    if (room != VMNET_SUCCESS) return room;
  }
}

vmnet_return_t stop_now(interface_ref interface) {
  {
    std::lock_guard lock(interface->mutex);
    if (interface->stopping) return VMNET_INVALID_ACCESS;
    interface->stopping = true;
  }
  uint64_t one = 1;
  if (write(interface->stop_fd, &one, sizeof one) != sizeof one) return VMNET_FAILURE;
  if (interface->watcher.joinable()) interface->watcher.join();
  std::lock_guard setup(interface->setup);
  std::unique_lock io(interface->io);
  std::lock_guard lock(interface->mutex);
  close_device(&interface->device);
  interface->arrived.clear();
  return VMNET_SUCCESS;
}

}  // namespace

interface_ref vmnet_start_interface(xpc_object_t interface_desc, dispatch_queue_t queue,
                                    vmnet_start_handler handler) {
  vmnet_interface *interface = new_interface();
  interface->stop_fd = eventfd(0, EFD_CLOEXEC);
  interface->event_done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (interface->stop_fd < 0 || interface->event_done_fd < 0) {
    dispatch_async(queue, [handler, error = errno] {
      errno = error;
      handler(VMNET_FAILURE, nullptr);
    });
    return interface;
  }
  // The caller may release its dictionary as soon as the handler has run; keep a copy.
  xpc_object_t start = xpc_dictionary_create();
  xpc_dictionary_apply(interface_desc, [start](const char *key, xpc_object_t value) {
    switch (xpc_get_type(value)) {
      case XPC_TYPE_UINT64: xpc_dictionary_set_uint64(start, key, xpc_uint64_get_value(value)); break;
      case XPC_TYPE_INT64: xpc_dictionary_set_int64(start, key, xpc_int64_get_value(value)); break;
      case XPC_TYPE_STRING: xpc_dictionary_set_string(start, key, xpc_string_get_string_ptr(value)); break;
      case XPC_TYPE_UUID: xpc_dictionary_set_uuid(start, key, xpc_uuid_get_bytes(value)); break;
      case XPC_TYPE_BOOL: xpc_dictionary_set_bool(start, key, xpc_bool_get_value(value)); break;
      case XPC_TYPE_DICTIONARY: break;
    }
    return true;
  });
  dispatch_async(queue, [interface, start, handler] {
    start_now(interface, start, handler);
    xpc_release(start);
  });
  return interface;
}

vmnet_return_t vmnet_interface_set_event_callback(interface_ref interface,
                                                  interface_event_t event_mask,
                                                  dispatch_queue_t queue,
                                                  vmnet_event_handler handler) {
  std::lock_guard lock(interface->mutex);
  if (!interface->started || interface->stopping || interface->watcher.joinable()) {
    return VMNET_INVALID_ACCESS;
  }
  if ((event_mask & VMNET_INTERFACE_PACKETS_AVAILABLE) == 0 || queue == nullptr || !handler) {
    return VMNET_INVALID_ARGUMENT;
  }
  interface->events_queue = queue;
  interface->event_handler = std::move(handler);
  interface->watcher = spawn_signal_free_thread([interface] { watch_device(interface); });
  return VMNET_SUCCESS;
}

vmnet_return_t vmnet_read(interface_ref interface, struct vmpktdesc *packets, int *pktcnt) {
  if (packets == nullptr || pktcnt == nullptr || *pktcnt < 0) {
    errno = EINVAL;
    return VMNET_INVALID_ARGUMENT;
  }
  std::lock_guard lock(interface->mutex);
  if (!interface->started || interface->stopping) {
    errno = EBADF;
    return VMNET_INVALID_ACCESS;
  }
  int filled = 0;
  while (filled < *pktcnt && !interface->arrived.empty()) {
    std::vector<unsigned char> &frame = interface->arrived.front();
    struct vmpktdesc &packet = packets[filled];
    size_t room = 0;
    for (uint32_t v = 0; v < packet.vm_pkt_iovcnt; v++) room += packet.vm_pkt_iov[v].iov_len;
    if (room < frame.size()) {
      *pktcnt = filled;
      errno = EMSGSIZE;
      return VMNET_INVALID_ARGUMENT;
    }
    size_t copied = 0;
    for (uint32_t v = 0; v < packet.vm_pkt_iovcnt && copied < frame.size(); v++) {
      size_t length = std::min(frame.size() - copied, packet.vm_pkt_iov[v].iov_len);
      memcpy(packet.vm_pkt_iov[v].iov_base, frame.data() + copied, length);
      copied += length;
    }
    packet.vm_pkt_size = frame.size();
    if (interface->spare.size() < ARRIVED_LIMIT) interface->spare.push_back(std::move(frame));
    interface->arrived.pop_front();
    filled++;
  }
  *pktcnt = filled;
  return VMNET_SUCCESS;
}

vmnet_return_t vmnet_write(interface_ref interface, struct vmpktdesc *packets, int *pktcnt) {
  if (packets == nullptr || pktcnt == nullptr || *pktcnt < 0) {
    errno = EINVAL;
    return VMNET_INVALID_ARGUMENT;
  }
  std::shared_lock io(interface->io);
  if (interface->device.fd < 0) {
    errno = EBADF;
    return VMNET_INVALID_ACCESS;
  }
  int room = *pktcnt;
  *pktcnt = 0;
  for (int i = 0; i < room; i++) {
    vmnet_return_t status = write_one(interface, packets[i]);
    if (status != VMNET_SUCCESS) return status;
    ++*pktcnt;
  }
  return VMNET_SUCCESS;
}

vmnet_return_t vmnet_stop_interface(interface_ref interface, dispatch_queue_t queue,
                                    vmnet_stop_handler handler) {
  if (interface == nullptr || queue == nullptr || !handler) return VMNET_INVALID_ARGUMENT;
  dispatch_async(queue, [interface, handler] { handler(stop_now(interface)); });
  return VMNET_SUCCESS;
}
