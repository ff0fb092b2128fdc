// The nftables rules of one host or shared network, in a table of its own named after the
// device, so that no other rule set is touched; and the forwarding that shared mode needs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/subnet.h"

struct nat_rules_config {
  std::string program;  // full path of nft
  std::string device;
  ipv4_subnet subnet;
  bool shared = false;                 // masquerade to the outside; host mode forwards nothing
  std::optional<ipv6_prefix> nat66;    // shared mode: masquerade this /64 as well
};

struct nat_rules {
  nat_rules_config config;
  std::string table;
  // Per-interface forwarding settings that this network holds on ("ipv4/eth0"), to be given
  // back when no other network holds them any more.
  std::vector<std::string> held_forwarding;
};

std::string nat_rules_table_name(const std::string &device);

// Loads the table in one transaction (all or nothing) and turns on the forwarding it needs.
// nullptr when nft refused, with its answer in error.
nat_rules *nat_rules_apply(const nat_rules_config &config, std::string *error);

// Removes the table, and turns off the forwarding this network turned on, unless another
// network still holds it.
void nat_rules_remove(nat_rules *rules);
