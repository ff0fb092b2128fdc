// The devices behind a vmnet interface. Each opens from the interface's start keys, adds the
// parameters of its own to params and leaves an open descriptor that carries one Ethernet frame
// per read and per write.
#pragma once

#include <cstdint>

#include "platform/vmnet.h"

struct host_network;

struct packet_device {
  int fd = -1;
  uint64_t max_packet_size = 0;
  // Datagram devices read with recv; an empty datagram from the peer toggles holding.
  bool datagram = false;
  // Host and shared mode of a TAP device: DHCP, DNS and rules, undone before the device closes.
  host_network *network = nullptr;
};

constexpr uint64_t ETHERNET_HEADER_SIZE = 14;
constexpr uint64_t DEFAULT_MAX_PACKET_SIZE = 1514;

// A TAP device named vmnetN. Host and shared mode make it a network of its own (see
// host_network.h); bridged mode adds the device to the bridge named by
// vmnet_shared_interface_name_key. The maximum packet size is the device's MTU plus the
// Ethernet header. Sets errno on failure.
vmnet_return_t tap_device_open(xpc_object_t start, xpc_object_t params, packet_device *out);

// A datagram socket connected to the peer at peer_path; an empty datagram tells the peer where
// to send. The maximum packet size is VMNET_MAX_PACKET_SIZE when set, else 1514. Fails with
// VMNET_FAILURE when nobody listens at peer_path. Sets errno on failure.
vmnet_return_t unixgram_device_open(const char *peer_path, xpc_object_t params,
                                    packet_device *out);
