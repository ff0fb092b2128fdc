// The socket switch: a hub between the clients of a UNIX stream socket and a vmnet interface.
// Frames on the socket are preceded by their length as 4 big-endian bytes.
//
// Each client has a reader, which passes its frames to the interface and into the other
// clients' queues, and a writer, which sends its own queue. Nothing that one client does, or
// fails to do, makes another client's reader or writer wait.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch.h"
#include "platform/vmnet.h"
#include "quaybridge/client_queue.h"

// The largest frame a client may send.
constexpr size_t MAX_CLIENT_FRAME = 65536;

// One connected client. Its reader closes the descriptor once the writer has ended; passes
// that still hold the entry find its queue closed.
struct connection {
  explicit connection(int descriptor) : fd(descriptor) {}
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  const int fd;
  client_queue queue;
};

using connection_list = std::vector<std::shared_ptr<connection>>;

struct connection_table {
  std::mutex lock;  // held only to change or take the list, never during a write
  // Replaced whole on every change, so that a pass takes the list once and keeps it.
  std::shared_ptr<const connection_list> entries = std::make_shared<connection_list>();
};

// Accepts connections and serves each on queue; returns when accepting fails for good.
// Running out of descriptors or memory is waited out.
void accept_loop(int listen_fd, dispatch_queue_t queue, connection_table *table,
                 interface_ref interface);

// Serves one client until its connection ends; its writer runs on queue.
void on_accept(int fd, dispatch_queue_t queue, connection_table *table, interface_ref interface);

// Queues one vmnet packet for every client; answers whether to go on with the batch.
bool deliver_to_clients(void *table, int index, size_t size, unsigned char *buffer);
