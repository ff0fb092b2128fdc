// The options record of the daemons and its parser.
//
// Both programs share one record and one parser; what differs between them (the group
// option's name, the positional argument, the NAT66 prefix, the version and some usage lines)
// is each program's own option table.
#pragma once

#include <cstdint>

#include "platform/uuid.h"

struct cli_options {
  // --socket-group (quaybridge) or --vde-group (ferrywire).
  char *group;
  // vmnet operating mode: 1000 host, 1001 shared, 1002 bridged; 0 while not given.
  uint32_t vmnet_mode;
  char *vmnet_interface;
  char *vmnet_gateway;
  char *vmnet_dhcp_end;
  char *vmnet_mask;
  uuid_bytes vmnet_interface_id;
  // Only a program whose table has the option takes it; otherwise always null.
  char *vmnet_nat66_prefix;
  char *pidfile;
  // The single positional argument: the socket path (quaybridge) or the VDE switch
  // (ferrywire).
  char *endpoint;
};

// A program's own part of the command line.
struct program_options {
  const char *version;
  // The long option that sets group, without the dashes, and its usage line.
  const char *group_option;
  const char *group_usage;
  // The positional argument's name in the usage text.
  const char *endpoint_name;
  // The program's name in the usage text's third line.
  const char *name;
  // Whether --vmnet-nat66-prefix is taken.
  bool nat66_prefix;
};

constexpr uint32_t VMNET_MODE_HOST = 1000;
constexpr uint32_t VMNET_MODE_SHARED = 1001;
constexpr uint32_t VMNET_MODE_BRIDGED = 1002;

// Returns the complete record. Help and version exit with status 0; every error prints its
// message and the usage text and exits with status 1.
cli_options *cli_options_parse(int argc, char *argv[], const program_options &program);

// Releases the record and every string in it; nullptr is accepted.
void cli_options_destroy(cli_options *res);

// Prints the usage text on standard output; argv0 is the name the program was invoked by.
void print_usage(const char *argv0, const program_options &program);

// Prints the version string and a line end on standard output.
void print_version(const program_options &program);
