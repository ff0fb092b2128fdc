// A packet interface with the five operations of Apple's vmnet framework, their status codes,
// keys and packet descriptors, for systems without that framework.
//
// The device behind an interface is chosen by the environment variable VMNET_BACKEND when the
// interface starts:
//   tap (or unset)   a Linux TAP device per interface (see packet_device.h);
//   unixgram:PATH    a simulated network: each packet is one datagram exchanged with a peer
//                    listening on the UNIX datagram socket PATH.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/dispatch.h"
#include "platform/xpc.h"

struct vmnet_interface;
typedef vmnet_interface *interface_ref;

enum vmnet_return_t : uint32_t {
  VMNET_SUCCESS = 1000,
  VMNET_FAILURE = 1001,
  VMNET_MEM_FAILURE = 1002,
  VMNET_INVALID_ARGUMENT = 1003,
  VMNET_SETUP_INCOMPLETE = 1004,
  VMNET_INVALID_ACCESS = 1005,
  VMNET_PACKET_TOO_BIG = 1006,
  VMNET_BUFFER_EXHAUSTED = 1007,
  VMNET_TOO_MANY_PACKETS = 1008,
};

typedef uint32_t interface_event_t;
constexpr interface_event_t VMNET_INTERFACE_PACKETS_AVAILABLE = 1;

struct vmpktdesc {
  size_t vm_pkt_size;
  struct iovec *vm_pkt_iov;
  uint32_t vm_pkt_iovcnt;
  uint32_t vm_flags;
};

// Start keys.
extern const char *const vmnet_operation_mode_key;
extern const char *const vmnet_shared_interface_name_key;
extern const char *const vmnet_start_address_key;
extern const char *const vmnet_end_address_key;
extern const char *const vmnet_subnet_mask_key;
extern const char *const vmnet_interface_id_key;
extern const char *const vmnet_nat66_prefix_key;
// Interface parameters handed to the start completion.
extern const char *const vmnet_mtu_key;
extern const char *const vmnet_max_packet_size_key;
extern const char *const vmnet_tap_device_key;
extern const char *const vmnet_lease_file_key;  // the DHCP leases of host and shared mode
// Event keys.
extern const char *const vmnet_estimated_packets_available_key;

using vmnet_start_handler = std::function<void(vmnet_return_t status, xpc_object_t params)>;
using vmnet_event_handler = std::function<void(interface_event_t event, xpc_object_t info)>;
using vmnet_stop_handler = std::function<void(vmnet_return_t status)>;

// Returns the handle at once; the handler runs later on queue, once, with the status and, on
// success, the interface parameters (owned by the interface layer for the call only). On
// failure errno is set for the handler. The handle stays valid until the process ends.
interface_ref vmnet_start_interface(xpc_object_t interface_desc, dispatch_queue_t queue,
                                    vmnet_start_handler handler);

// Calls handler on queue whenever packets wait; the queue must outlive the interface's events.
vmnet_return_t vmnet_interface_set_event_callback(interface_ref interface,
                                                  interface_event_t event_mask,
                                                  dispatch_queue_t queue,
                                                  vmnet_event_handler handler);

// *pktcnt: room in packets on the way in, packets read on the way out. Each filled descriptor's
// vm_pkt_size becomes its packet's length. Failures set errno.
vmnet_return_t vmnet_read(interface_ref interface, struct vmpktdesc *packets, int *pktcnt);

// Writes *pktcnt packets; *pktcnt becomes the number written. Empty packets are refused with
// VMNET_INVALID_ARGUMENT and packets above the maximum packet size with VMNET_PACKET_TOO_BIG;
// a packet that the device has no room for within a second gets VMNET_BUFFER_EXHAUSTED.
// Failures set errno.
vmnet_return_t vmnet_write(interface_ref interface, struct vmpktdesc *packets, int *pktcnt);

// Stops the interface; the handler runs once on queue with the status.
vmnet_return_t vmnet_stop_interface(interface_ref interface, dispatch_queue_t queue,
                                    vmnet_stop_handler handler);
