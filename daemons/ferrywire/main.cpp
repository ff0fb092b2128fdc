// ferrywire: relays frames between a port of a VDE switch and a vmnet interface.
#include <cstdio>
#include <cstdlib>

#include "common/daemon.h"
#include "ferrywire/vde_relay.h"

namespace {

const program_options command_line = {
    "7d5463a",
    "vde-group",
    "--vde-group=GROUP                   VDE group name (default: \"staff\")",
    "VDESWITCH",
    "ferrywire",
    false,
};

vde_relay *relay = nullptr;
unsigned char *receive_buffer = nullptr;

bool open_switch(cli_options *options) {
  return vde_relay_open(relay, options->endpoint, options->group);
}

bool allocate_receive_buffer() {
  receive_buffer = static_cast<unsigned char *>(malloc(VDE_RECEIVE_BUFFER_SIZE));
  if (receive_buffer == nullptr) {
    perror("malloc");
    return false;
  }
  return true;
}

void relay_frames(interface_ref interface) { vde_to_vmnet_loop(relay, interface, receive_buffer); }

void close_switch() { vde_relay_close(relay); }

void release_receive_buffer() {
  free(receive_buffer);
  receive_buffer = nullptr;
}

}  // namespace

int main(int argc, char *argv[]) {
  // Lives until the process ends: deliveries on the events queue may use it to the last moment.
  relay = new vde_relay;
  daemon_endpoint endpoint = {};
  endpoint.command_line = &command_line;
  endpoint.label_prefix = "io.kivo.ferrywire";
  endpoint.events_queue_kind = DISPATCH_QUEUE_SERIAL;
  endpoint.default_sigpipe = true;
  endpoint.open = open_switch;
  endpoint.after_start = allocate_receive_buffer;
  endpoint.run = relay_frames;
  endpoint.close = close_switch;
  endpoint.shutdown_end = release_receive_buffer;
  endpoint.deliver = deliver_to_vde;
  endpoint.deliver_context = relay;
  daemon_main(argc, argv, endpoint);
}
