#include "quaybridge/socket_switch.h"

#include <arpa/inet.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/daemon.h"
#include "quaybridge/socket_io.h"

connection::~connection() { close(fd); }

namespace {

// One largest frame with its header, and as much again read ahead.
constexpr size_t READ_BUFFER_SIZE = 2 * (4 + MAX_CLIENT_FRAME);

// The largest socket path, with its terminating zero, that every system takes.
constexpr size_t SOCKET_PATH_LIMIT = 104;

std::vector<std::shared_ptr<connection>> copy_entries(connection_table *table) {
  std::lock_guard lock(table->lock);
  return table->entries;
}

void remove_entry(connection_table *table, const std::shared_ptr<connection> &self) {
  std::lock_guard lock(table->lock);
  table->entries.erase(std::remove(table->entries.begin(), table->entries.end(), self),
                       table->entries.end());
}

ssize_t send_to(connection &peer, const unsigned char header[4], const unsigned char *frame,
                size_t size) {
  std::lock_guard lock(peer.write_lock);
  return write_frame(peer.fd, header, frame, size);
}

void forward_to_others(connection_table *table, const connection &self, long long i,
                       const unsigned char header[4], const unsigned char *frame, size_t size) {
  for (const std::shared_ptr<connection> &other : copy_entries(table)) {
    if (other.get() == &self || other->closed) continue;
    debug_printf("DEBUG| [Socket-to-Socket i=%lld] Sending from socket %d to socket %d: 4 + %d bytes\n",
                 i, self.fd, other->fd, static_cast<int>(size));
    ssize_t written = send_to(*other, header, frame, size);
    debug_printf("DEBUG| [Socket-to-Socket i=%lld] Sent from socket %d to socket %d: %ld bytes (including uint32be header)\n",
                 i, self.fd, other->fd, static_cast<long>(written));
    if (written < 0) perror("writev");
  }
}

// Serves frames until the connection ends; reports why it ended.
void serve(connection &self, connection_table *table, interface_ref interface,
           stream_buffer &stream) {
  for (long long i = 0;; i++) {
    debug_printf("DEBUG| [Socket-to-VMNET i=%lld] Receiving from the socket %d\n", i, self.fd);
    switch (fill(stream, 4)) {
      case READ_DONE: break;
      case READ_END_OF_STREAM: return;  // the client left between frames
      case READ_TRUNCATED: fprintf(stderr, "read[header]: unexpected end of stream\n"); return;
      case READ_FAILED: perror("read[header]"); return;
    }
    uint32_t announced;
    memcpy(&announced, stream.bytes + stream.start, sizeof announced);
    size_t size = ntohl(announced);
    if (size > MAX_CLIENT_FRAME) {
      fprintf(stderr, "read[header]: a frame of %zu bytes is longer than %zu bytes\n", size,
              MAX_CLIENT_FRAME);
      return;
    }
    switch (fill(stream, 4 + size)) {
      case READ_DONE: break;
      case READ_END_OF_STREAM:
      case READ_TRUNCATED: fprintf(stderr, "read: unexpected end of stream\n"); return;
      case READ_FAILED: perror("read"); return;
    }
    unsigned char *header = stream.bytes + stream.start;
    unsigned char *frame = header + 4;
    stream.start += 4 + size;
    debug_printf("DEBUG| [Socket-to-VMNET i=%lld] Received from the socket %d: %ld bytes\n", i,
                 self.fd, static_cast<long>(size));

    struct iovec vector = {frame, size};
    struct vmpktdesc packet = {size, &vector, 1, 0};
    int count = 1;
    debug_printf("DEBUG| [Socket-to-VMNET i=%lld] Sending to VMNET: %ld bytes\n", i,
                 static_cast<long>(size));
    vmnet_return_t status = vmnet_write(interface, &packet, &count);
    int write_errno = errno;
    print_vmnet_status("on_accept", status);
    if (status != VMNET_SUCCESS) {
      errno = write_errno;
      perror("vmnet_write");
      return;
    }
    debug_printf("DEBUG| [Socket-to-VMNET i=%lld] Sent to VMNET: %ld bytes\n", i,
                 static_cast<long>(packet.vm_pkt_size));
    forward_to_others(table, self, i, header, frame, size);
  }
}

}  // namespace

int socket_bindlisten(const char *path, const char *group) {
  debug_printf("DEBUG| Opening socket \"%s\" (for UNIX group \"%s\")\n", path, group);
  unlink(path);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report_errno("socket");
    return -1;
  }
  auto fail = [fd] {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  };
  if (strlen(path) + 1 > SOCKET_PATH_LIMIT) {
    fprintf(stderr, "the socket path is too long\n");
    errno = ENAMETOOLONG;  // for the report that follows
    return fail();
  }
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    report_errno("bind");
    return fail();
  }
  if (listen(fd, 0) != 0) {
    report_errno("listen");
    return fail();
  }
  errno = 0;
  struct group *found = getgrnam(group);
  if (found == nullptr) {
    if (errno != 0) {
      report_errno("getgrnam");
    } else {
      fprintf(stderr, "unknown group name \"%s\"\n", group);
      errno = EINVAL;  // the lookup found nothing, which sets no error number
    }
    return fail();
  }
  if (chown(path, static_cast<uid_t>(-1), found->gr_gid) != 0) {
    report_errno("chown");
    return fail();
  }
  if (chmod(path, 0770) != 0) {
    report_errno("chmod");
    return fail();
  }
  return fd;
}

void accept_loop(int listen_fd, dispatch_queue_t queue, connection_table *table,
                 interface_ref interface) {
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before it was accepted is no reason to stop serving.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      perror("accept");
      return;
    }
    auto held = lifecycle_lock();
    dispatch_async(queue, [fd, table, interface] { on_accept(fd, table, interface); });
  }
}

void on_accept(int fd, connection_table *table, interface_ref interface) {
  printf("Accepted a connection (fd %d)\n", fd);
  auto self = std::make_shared<connection>(fd);
  {
    std::lock_guard lock(table->lock);
    table->entries.push_back(self);
  }
  std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[READ_BUFFER_SIZE]);
  if (buffer == nullptr) {
    errno = ENOMEM;
    perror("malloc");
  } else {
    stream_buffer stream = {fd, buffer.get(), READ_BUFFER_SIZE};
    serve(*self, table, interface, stream);
  }
  printf("Closing a connection (fd %d)\n", fd);
  self->closed = true;
  remove_entry(table, self);
  // Passes that still hold the entry fail at once instead of waiting on a gone client; the
  // descriptor itself is closed with the last reference.
  shutdown(fd, SHUT_RDWR);
}

bool deliver_to_clients(void *context, int index, size_t size, unsigned char *buffer) {
  auto *table = static_cast<connection_table *>(context);
  debug_printf("DEBUG| [Handler i=%d] Dest %02X:%02X:%02X:%02X:%02X:%02X, Src %02X:%02X:%02X:%02X:%02X:%02X,\n",
               index, buffer[0], buffer[1], buffer[2], buffer[3], buffer[4], buffer[5], buffer[6],
               buffer[7], buffer[8], buffer[9], buffer[10], buffer[11]);
  uint32_t length = htonl(static_cast<uint32_t>(size));
  unsigned char header[4];
  memcpy(header, &length, sizeof header);
  for (const std::shared_ptr<connection> &client : copy_entries(table)) {
    if (client->closed) continue;
    debug_printf("DEBUG| [Handler i=%d] Sending to the socket %d: 4 + %ld bytes [Dest %02X:%02X:%02X:%02X:%02X:%02X]\n",
                 index, client->fd, static_cast<long>(size), buffer[0], buffer[1], buffer[2],
                 buffer[3], buffer[4], buffer[5]);
    ssize_t written = send_to(*client, header, buffer, size);
    debug_printf("DEBUG| [Handler i=%d] Sent to the socket: %ld bytes (including uint32be header)\n",
                 index, static_cast<long>(written));
    if (written < 0) {
      perror("writev");
      return false;
    }
  }
  return true;
}
