// The options record of the daemons and its parser.
//
// The same source serves both programs; DAEMON_FERRYWIRE selects the VDE relay's variant
// (VDE group and switch path instead of the socket group and socket path, no NAT66 prefix).
#pragma once

#include <cstdint>

#include "platform/uuid.h"

struct cli_options {
#ifdef DAEMON_FERRYWIRE
  char *vde_group;
#else
  char *socket_group;
#endif
  // vmnet operating mode: 1000 host, 1001 shared, 1002 bridged; 0 while not given.
  uint32_t vmnet_mode;
  char *vmnet_interface;
  char *vmnet_gateway;
  char *vmnet_dhcp_end;
  char *vmnet_mask;
  uuid_bytes vmnet_interface_id;
#ifndef DAEMON_FERRYWIRE
  char *vmnet_nat66_prefix;
#endif
  char *pidfile;
#ifdef DAEMON_FERRYWIRE
  char *vde_switch;
#else
  char *socket_path;
#endif
};

constexpr uint32_t VMNET_MODE_HOST = 1000;
constexpr uint32_t VMNET_MODE_SHARED = 1001;
constexpr uint32_t VMNET_MODE_BRIDGED = 1002;

// Returns the complete record. Help and version exit with status 0; every error prints its
// message and the usage text and exits with status 1.
cli_options *cli_options_parse(int argc, char *argv[]);

// Releases the record and every string in it; nullptr is accepted.
void cli_options_destroy(cli_options *res);

// Prints the usage text on standard output; argv0 is the name the program was invoked by.
void print_usage(const char *argv0);

// Prints the version string and a line end on standard output.
void print_version();
