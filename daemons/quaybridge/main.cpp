// quaybridge: gives virtual machines a vmnet network through a UNIX stream socket.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/daemon.h"
#include "quaybridge/listen_socket.h"
#include "quaybridge/socket_switch.h"

namespace {

const program_options command_line = {
    "c630eb8",
    "socket-group",
    "--socket-group=GROUP                socket group name (default: \"staff\")",
    "SOCKET",
    "quaybridge",
    true,
};

dispatch_queue_t accept_queue = nullptr;
int listen_fd = -1;
// Lives until the process ends: readers and deliveries use it to the last moment.
connection_table *table = nullptr;

void create_accept_queue(const char *label_prefix) {
  // Concurrent, because on_accept occupies its block for as long as a client stays and that
  // client's writer runs on this same queue.
  accept_queue = dispatch_queue_create((std::string(label_prefix) + ".accept").c_str(),
                                       DISPATCH_QUEUE_CONCURRENT);
}

bool open_socket(cli_options *options) {
  listen_fd = socket_bindlisten(options->endpoint, options->group);
  if (listen_fd < 0) {
    // socket_bindlisten carries errno past its closing of the descriptor, so the cause can still
    // be printed here.
    perror("socket_bindlisten");
    return false;
  }
  return true;
}

// Blocks the calling thread until accepting fails for good; the clients themselves are served on
// accept_queue.
void serve_clients(interface_ref interface) {
  accept_loop(listen_fd, accept_queue, table, interface);
}

// The switch dispatches to this queue only under the lifecycle lock, since nothing may be
// dispatched to it once it is released.
void release_accept_queue() { dispatch_release(accept_queue); }

void close_socket() { close(listen_fd); }

}  // namespace

int main(int argc, char *argv[]) {
  // Comes before the endpoint is filled in: deliver_context takes the pointer's value at that
  // moment.
  table = new connection_table;
  daemon_endpoint endpoint = {};
  endpoint.command_line = &command_line;
  endpoint.label_prefix = "io.kivo.quaybridge";
  endpoint.events_queue_kind = DISPATCH_QUEUE_CONCURRENT;
  endpoint.default_sigpipe = false;
  endpoint.prepare = create_accept_queue;
  endpoint.open = open_socket;
  endpoint.run = serve_clients;
  endpoint.shutdown_begin = release_accept_queue;
  endpoint.close = close_socket;
  endpoint.deliver = deliver_to_clients;
  endpoint.deliver_context = table;
  daemon_main(argc, argv, endpoint);
}
