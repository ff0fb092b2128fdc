// Host and shared mode on Linux, around a TAP device: the gateway address on the device, dnsmasq
// for DHCP and DNS (and router advertisements of the IPv6 prefix in shared mode), nftables for
// the NAT of shared mode and for keeping host mode's guests on the host.
//
// Environment:
//   VMNET_RUN_DIR       folder of the per-device run folders (default /run/kivo-vmnet): lease
//                       and pid files of dnsmasq
//   VMNET_DNSMASQ_CONF  a further dnsmasq configuration file for the guests' DHCP (boot file,
//                       options); it must be a regular file owned by root and writable by
//                       nobody else, since dnsmasq runs it as root
#pragma once

#include <string>

#include "platform/vmnet.h"

struct host_network;

// Sets the network up on device, which exists and is up, and adds its parameters to params.
// On failure a line on standard error names what was missing, errno is set, and nothing of
// the network is left.
vmnet_return_t host_network_start(xpc_object_t start, const std::string &device,
                                  xpc_object_t params, host_network **out);

// Stops dnsmasq, removes the rules and the run folder. The device goes when it is closed.
void host_network_stop(host_network *network);
