#include "ferrywire/vde_relay.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "common/daemon.h"

vde_send_fn vde_send_function = vde_send;

bool vde_relay_open(vde_relay *relay, const char *path, const char *group) {
  debug_printf("DEBUG| Opening VDE \"%s\" (for UNIX group \"%s\")\n", path, group);
  // The library takes writable strings but does not change them.
  char description[] = "ferrywire";
  struct vde_open_args args = {0, const_cast<char *>(group), 0770};
  relay->conn = vde_open(const_cast<char *>(path), description, &args);
  if (relay->conn == nullptr) {
    perror("vde_open");
    return false;
  }
  return true;
}

void vde_relay_close(vde_relay *relay) {
  std::unique_lock lock(relay->lock);
  if (relay->conn != nullptr) vde_close(relay->conn);
  relay->conn = nullptr;
}

namespace {

// Waits until a frame is there. False when the switch has gone away (its control connection
// ended) or waiting failed; errno tells why.
bool wait_for_frame(VDECONN *conn) {
  struct pollfd watched[2] = {{vde_datafd(conn), POLLIN, 0}, {vde_ctlfd(conn), POLLIN, 0}};
  for (;;) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (watched[0].revents != 0) return true;
    if (watched[1].revents != 0) {
      errno = ECONNRESET;
      return false;
    }
  }
}

// Statuses that say something about the frame (too big, empty) or a moment without room,
// not about the interface: the next frame may well go through.
bool refused_for_itself(vmnet_return_t status) {
  return status == VMNET_PACKET_TOO_BIG || status == VMNET_INVALID_ARGUMENT ||
         status == VMNET_BUFFER_EXHAUSTED;
}

}  // namespace

void vde_to_vmnet_loop(vde_relay *relay, interface_ref interface, unsigned char *buffer) {
  for (long long i = 0;; i++) {
    debug_printf("DEBUG| [VDE-to-VMNET i=%lld] Receiving from VDE\n", i);
    if (!wait_for_frame(relay->conn)) {
      perror("vde_recv");
      return;
    }
    // Past this point the shutdown sequence, when it has begun elsewhere, holds the lock and
    // ends the process; the connection and the buffer stay valid while the lock is held here.
    auto held = lifecycle_lock();
    ssize_t received = vde_recv(relay->conn, buffer, VDE_RECEIVE_BUFFER_SIZE, 0);
    if (received < 0) {
      perror("vde_recv");
      return;
    }
    debug_printf("DEBUG| [VDE-to-VMNET i=%lld] Received from VDE: %ld bytes\n", i,
                 static_cast<long>(received));
    struct iovec vector = {buffer, static_cast<size_t>(received)};
    struct vmpktdesc packet = {static_cast<size_t>(received), &vector, 1, 0};
    int count = 1;
    debug_printf("DEBUG| [VDE-to-VMNET i=%lld] Sending to VMNET: %ld bytes\n", i,
                 static_cast<long>(received));
    vmnet_return_t status = vmnet_write(interface, &packet, &count);
    int write_errno = errno;
    print_vmnet_status("main", status);
    if (refused_for_itself(status)) {
      // One frame the interface will not take costs that frame only, not the whole relay.
      relay->refused_frames++;
      debug_printf("DEBUG| [VDE-to-VMNET i=%lld] Dropped: the interface refused %ld bytes (%llu frames refused so far)\n",
                   i, static_cast<long>(received), static_cast<unsigned long long>(relay->refused_frames));
      continue;
    }
    if (status != VMNET_SUCCESS) {
      errno = write_errno;
      perror("vmnet_write");
      return;
    }
    debug_printf("DEBUG| [VDE-to-VMNET i=%lld] Sent to VMNET: %ld bytes\n", i,
                 static_cast<long>(packet.vm_pkt_size));
  }
}

bool deliver_to_vde(void *context, int index, size_t size, unsigned char *buffer) {
  auto *relay = static_cast<vde_relay *>(context);
  std::shared_lock lock(relay->lock);
  if (relay->conn == nullptr) return false;
  debug_printf("DEBUG| [Handler i=%d] Sending to VDE: %ld bytes\n", index, static_cast<long>(size));
  ssize_t sent = vde_send_function(relay->conn, buffer, size, 0);
  while (sent < 0 && errno == ENOBUFS) {
    debug_printf("DEBUG| [Handler i=%d] No buffers available, trying again\n", index);
    sched_yield();
    sent = vde_send_function(relay->conn, buffer, size, 0);
  }
  debug_printf("DEBUG| [Handler i=%d] Sent to VDE: %ld bytes\n", index, static_cast<long>(sent));
  if (sent != static_cast<ssize_t>(size)) {
    if (sent >= 0) errno = EMSGSIZE;  // a short send leaves no error number of its own
    perror("vde_send");
    return false;
  }
  return true;
}
