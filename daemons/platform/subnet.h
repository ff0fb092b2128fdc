// The addresses of a host or shared network, checked and rewritten in canonical form before
// any of them reaches the kernel, dnsmasq or nft.
#pragma once

#include <cstdint>
#include <string>

struct ipv4_subnet {
  uint32_t gateway = 0;  // host byte order, like the rest
  uint32_t first = 0;    // first DHCP address: the one after the gateway
  uint32_t last = 0;     // last DHCP address
  uint32_t mask = 0;
  int prefix_length = 0;
  uint32_t network() const { return gateway & mask; }
};

std::string ipv4_text(uint32_t address);
// "192.168.105.0/24"
std::string ipv4_subnet_text(const ipv4_subnet &subnet);

// Checks the gateway, DHCP end and mask texts: dotted IPv4 addresses, a contiguous mask of at
// most 30 bits, a gateway that is neither the network nor the broadcast address, and a DHCP
// end inside the subnet and after the gateway. On failure error says which and why.
bool ipv4_subnet_parse(const char *gateway, const char *end, const char *mask, ipv4_subnet *out,
                       std::string *error);

// The name of an interface other than except that has an address inside the subnet, or "".
std::string ipv4_subnet_user(const ipv4_subnet &subnet, const std::string &except);

// The first 192.168.N.0/24 (N from 64 on) that no interface uses, as the default of a host or
// shared network started without a gateway; false when all are taken.
bool ipv4_default_subnet(const std::string &except, ipv4_subnet *out);

struct ipv6_prefix {
  unsigned char bytes[16] = {};  // the /64 prefix, the last 8 bytes zero
};

// "fd12:3456:789a:1::"
std::string ipv6_prefix_text(const ipv6_prefix &prefix);

// Reads a /64 prefix given as an IPv6 address whose last 64 bits are zero ("fd00:1:2:3::",
// "/64" may follow). On failure error says why.
bool ipv6_prefix_parse(const char *text, ipv6_prefix *out, std::string *error);

// A unique-local prefix derived from the interface id: fd, then 56 bits of the id.
ipv6_prefix ipv6_prefix_from_id(const unsigned char id[16]);
