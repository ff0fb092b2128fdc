// The VDE relay: one port on a VDE switch, frames passed both ways with a vmnet interface.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <shared_mutex>

extern "C" {
#include <libvdeplug.h>
}

#include "platform/vmnet.h"

// Frames from the switch are received into one buffer of this size.
constexpr size_t VDE_RECEIVE_BUFFER_SIZE = 65536;

struct vde_relay {
  VDECONN *conn = nullptr;
  // Held shared by each send to the switch, exclusively while the port is closed.
  std::shared_mutex lock;
  // Frames from the switch that the interface refused and that were dropped.
  unsigned long long refused_frames = 0;
};

// The send used towards the switch; replaceable so that a switch without buffer space can be
// played.
typedef ssize_t (*vde_send_fn)(VDECONN *conn, const void *buffer, size_t length, int flags);
extern vde_send_fn vde_send_function;

// Opens port 0 of the switch at path for group (mode 0770). Reports "vde_open" on failure.
bool vde_relay_open(vde_relay *relay, const char *path, const char *group);

// Closes the port when it is open; sends still running finish first.
void vde_relay_close(vde_relay *relay);

// Receives frames from the switch and writes each to vmnet, until receiving fails or vmnet
// fails; a frame that vmnet refuses for its own sake is dropped.
void vde_to_vmnet_loop(vde_relay *relay, interface_ref interface, unsigned char *buffer);

// Sends one vmnet packet to the switch, retrying while the switch has no buffer space.
// Answers whether to go on with the rest of the batch.
bool deliver_to_vde(void *relay, int index, size_t size, unsigned char *buffer);
