#include "quaybridge/socket_switch.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "common/daemon.h"
#include "quaybridge/socket_io.h"

namespace {

// One largest frame with its header, and as much again read ahead.
constexpr size_t READ_BUFFER_SIZE = 2 * (4 + MAX_CLIENT_FRAME);

// Frames that a reader gathers before it hands them to the other clients' queues: one lock
// and at most one wake-up per queue for them all. A reader also hands them on before every
// read that may wait, so a frame is never held back while its sender is quiet.
constexpr size_t FORWARD_BATCH = 256;

// How long the accept loop waits for a descriptor or memory to become free.
constexpr auto ACCEPT_BACK_OFF = std::chrono::milliseconds(50);

std::shared_ptr<const connection_list> take_entries(connection_table *table) {
  std::lock_guard lock(table->lock);
  return table->entries;
}

void add_entry(connection_table *table, const std::shared_ptr<connection> &self) {
  std::lock_guard lock(table->lock);
  auto changed = std::make_shared<connection_list>(*table->entries);
  changed->push_back(self);
  table->entries = std::move(changed);
}

void remove_entry(connection_table *table, const std::shared_ptr<connection> &self) {
  std::lock_guard lock(table->lock);
  auto changed = std::make_shared<connection_list>();
  for (const std::shared_ptr<connection> &entry : *table->entries) {
    if (entry != self) changed->push_back(entry);
  }
  table->entries = std::move(changed);
}

void report_thread_failure(const std::system_error &failure) {
  errno = failure.code().value();
  perror("pthread_create");
}

// Hands the gathered frames of self to every other client's queue.
void forward_to_others(connection_table *table, const connection &self,
                       std::vector<wire_frame> &batch) {
  if (batch.empty()) return;
  const std::shared_ptr<const connection_list> clients = take_entries(table);
  for (const std::shared_ptr<connection> &other : *clients) {
    if (other.get() == &self) continue;
    if (debug) {
      for (const wire_frame &frame : batch) {
        debug_printf("DEBUG| [Socket-to-Socket i=%lld] Sending from socket %d to socket %d: 4 + %d bytes\n",
                     frame.index, self.fd, other->fd, static_cast<int>(frame.size - 4));
      }
    }
    const offer_result offered = other->queue.offer(batch.data(), batch.size());
    if (debug && offered.open) {
      for (size_t k = offered.taken; k < batch.size(); k++) {
        debug_printf("DEBUG| [Socket-to-Socket i=%lld] Dropped from socket %d to socket %d: its queue is full\n",
                     batch[k].index, self.fd, other->fd);
      }
    }
  }
  batch.clear();
}

// Serves frames until the connection ends; reports why it ended. Frames that vmnet took are
// gathered in batch for the other clients.
void serve(connection &self, connection_table *table, interface_ref interface,
           stream_buffer &stream, std::vector<wire_frame> &batch) {
  for (long long i = 0;; i++) {
    debug_printf("DEBUG| [Socket-to-VMNET i=%lld] Receiving from the socket %d\n", i, self.fd);
    if (!frame_buffered(stream) || batch.size() >= FORWARD_BATCH) {
      forward_to_others(table, self, batch);
    }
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
    try {
      batch.push_back(make_wire_frame(header, frame, size, self.fd, i));
    } catch (const std::bad_alloc &) {
      errno = ENOMEM;
      perror("malloc");  // this frame reaches no other client; the connection goes on
    }
  }
}

}  // namespace

void accept_loop(int listen_fd, dispatch_queue_t queue, connection_table *table,
                 interface_ref interface) {
  bool short_of_resources = false;
  for (;;) {
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // A client that gave up before it was accepted is no reason to stop serving.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connected clients go on; the waiting one is taken once a descriptor or memory
        // is free again. Said once for each such stretch.
        if (!short_of_resources) perror("accept");
        short_of_resources = true;
        std::this_thread::sleep_for(ACCEPT_BACK_OFF);
        continue;
      }
      perror("accept");
      return;
    }
    short_of_resources = false;
    auto held = lifecycle_lock();
    try {
      dispatch_async(queue, [fd, queue, table, interface] { on_accept(fd, queue, table, interface); });
    } catch (const std::system_error &failure) {
      report_thread_failure(failure);
      printf("Closing a connection (fd %d)\n", fd);
      close(fd);
    }
  }
}

void on_accept(int fd, dispatch_queue_t queue, connection_table *table, interface_ref interface) {
  auto self = std::make_shared<connection>(fd);
  bool writing = true;
  try {
    // The shutdown sequence releases the queue under the lifecycle lock: held here, the queue
    // is still there, or the shutdown has begun and this thread waits for the process to end.
    auto held = lifecycle_lock();
    dispatch_async(queue, [self] { self->queue.run_writer(self->fd); });
  } catch (const std::system_error &failure) {
    writing = false;
    printf("Accepted a connection (fd %d)\n", fd);
    report_thread_failure(failure);
    self->queue.writer_not_started();
  }
  if (writing) {
    // In the table before the line, so that a client that waits for it misses no frame.
    add_entry(table, self);
    printf("Accepted a connection (fd %d)\n", fd);
    std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[READ_BUFFER_SIZE]);
    if (buffer == nullptr) {
      errno = ENOMEM;
      perror("malloc");
    } else {
      stream_buffer stream = {fd, buffer.get(), READ_BUFFER_SIZE};
      std::vector<wire_frame> batch;
      serve(*self, table, interface, stream, batch);
      forward_to_others(table, *self, batch);
    }
    remove_entry(table, self);
  }
  // A write blocked on a client that has stopped reading returns at once.
  shutdown(fd, SHUT_RDWR);
  self->queue.close_and_wait();
  const uint64_t dropped = self->queue.dropped();
  if (dropped > 0) {
    printf("Closing a connection (fd %d): %llu frames dropped while its queue was full\n", fd,
           static_cast<unsigned long long>(dropped));
  } else {
    printf("Closing a connection (fd %d)\n", fd);
  }
  close(fd);
}

bool deliver_to_clients(void *context, int index, size_t size, unsigned char *buffer) {
  auto *table = static_cast<connection_table *>(context);
  debug_printf("DEBUG| [Handler i=%d] Dest %02X:%02X:%02X:%02X:%02X:%02X, Src %02X:%02X:%02X:%02X:%02X:%02X,\n",
               index, buffer[0], buffer[1], buffer[2], buffer[3], buffer[4], buffer[5], buffer[6],
               buffer[7], buffer[8], buffer[9], buffer[10], buffer[11]);
  std::shared_ptr<const connection_list> clients = take_entries(table);
  if (clients->empty()) return true;
  uint32_t length = htonl(static_cast<uint32_t>(size));
  unsigned char header[4];
  memcpy(header, &length, sizeof header);
  wire_frame frame;
  try {
    frame = make_wire_frame(header, buffer, size, -1, index);
  } catch (const std::bad_alloc &) {
    errno = ENOMEM;
    perror("malloc");  // this packet reaches no client; the next one may
    return true;
  }
  // Each client has its own queue: one that does not keep up costs the others nothing.
  for (const std::shared_ptr<connection> &client : *clients) {
    debug_printf("DEBUG| [Handler i=%d] Sending to the socket %d: 4 + %ld bytes [Dest %02X:%02X:%02X:%02X:%02X:%02X]\n",
                 index, client->fd, static_cast<long>(size), buffer[0], buffer[1], buffer[2],
                 buffer[3], buffer[4], buffer[5]);
    const offer_result offered = client->queue.offer(&frame, 1);
    if (offered.open && offered.taken == 0) {
      debug_printf("DEBUG| [Handler i=%d] Dropped for the socket %d: its queue is full\n", index,
                   client->fd);
    }
  }
  return true;
}
