// The socket switch: a hub between the clients of a UNIX stream socket and a vmnet interface.
// Frames on the socket are preceded by their length as 4 big-endian bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"
#include "platform/vmnet.h"

// The largest frame a client may send.
constexpr size_t MAX_CLIENT_FRAME = 65536;

// One connected client. A forwarding or delivery pass holds its own reference, so the
// descriptor is closed only when the last pass that could write to it is done.
struct connection {
  explicit connection(int descriptor) : fd(descriptor) {}
  ~connection();
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  const int fd;
  std::mutex write_lock;  // one frame at a time, whole
  std::atomic<bool> closed{false};
};

struct connection_table {
  std::mutex lock;  // held only to change or copy entries, never during a write
  std::vector<std::shared_ptr<connection>> entries;  // in acceptance order
};

// Creates the listening socket at path for group (mode 0770). Returns the descriptor, or -1
// after reporting the failure.
int socket_bindlisten(const char *path, const char *group);

// Accepts connections and serves each on queue; returns when accepting fails.
void accept_loop(int listen_fd, dispatch_queue_t queue, connection_table *table,
                 interface_ref interface);

// Serves one client until its connection ends.
void on_accept(int fd, connection_table *table, interface_ref interface);

// Delivers one vmnet packet to every client; answers whether to go on with the batch.
bool deliver_to_clients(void *table, int index, size_t size, unsigned char *buffer);
