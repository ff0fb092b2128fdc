// dnsmasq as the DHCP and DNS server (and router advertiser) of one device: a child bound to
// that device only, with its lease and pid files in a run folder of its own, restarted when it
// dies.
#pragma once

#include <optional>
#include <string>

#include "platform/subnet.h"

struct dhcp_server_config {
  std::string program;  // full path of dnsmasq
  std::string device;
  std::string run_dir;
  ipv4_subnet subnet;
  bool forward_dns = false;  // shared mode: answer from the host's resolvers
  std::optional<ipv6_prefix> advertised;  // router advertisements of this /64
  bool default_router = false;  // the advertisements offer a route beyond the link
  std::string extra_conf;  // a further dnsmasq configuration file, already checked, or ""
};

struct dhcp_server;

std::string dhcp_server_lease_file(const std::string &run_dir);
std::string dhcp_server_pid_file(const std::string &run_dir);

// Starts dnsmasq and waits until it serves. nullptr when it could not start; the reason is
// in error.
dhcp_server *dhcp_server_start(const dhcp_server_config &config, std::string *error);

// Stops dnsmasq and its supervision; removes the lease and pid files.
void dhcp_server_stop(dhcp_server *server);
