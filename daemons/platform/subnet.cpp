/*
 * Turns address texts into numbers in host byte order, refuses inconsistent ones and writes
 * accepted ones back as text. The parsers fill a local value and copy it to out after the last
 * check, so a refused text sets error and leaves out as it was. The default network is found by
 * trying candidates against the addresses that interfaces hold at that moment.
 */
#include "platform/subnet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace {

bool parse_ipv4(const char *text, uint32_t *out) {
  struct in_addr address = {};
  if (text == nullptr || inet_pton(AF_INET, text, &address) != 1) return false;
  *out = ntohl(address.s_addr);
  return true;
}

bool contiguous(uint32_t mask, int *length) {
  uint32_t inverted = ~mask;
  if ((inverted & (inverted + 1)) != 0) return false;  // ones must all lead
  *length = __builtin_popcount(mask);
  return true;
}

bool overlaps(uint32_t a, uint32_t a_mask, uint32_t b, uint32_t b_mask) {
  uint32_t common = a_mask & b_mask;
  return (a & common) == (b & common);
}

}  // namespace

std::string ipv4_text(uint32_t address) {
  struct in_addr value = {htonl(address)};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &value, text, sizeof text);
  return text;
}

std::string ipv4_subnet_text(const ipv4_subnet &subnet) {
  return ipv4_text(subnet.network()) + "/" + std::to_string(subnet.prefix_length);
}

bool ipv4_subnet_parse(const char *gateway, const char *end, const char *mask, ipv4_subnet *out,
                       std::string *error) {
  ipv4_subnet subnet;
  if (!parse_ipv4(gateway, &subnet.gateway)) {
    *error = "the gateway \"" + std::string(gateway ? gateway : "") + "\" is not an IPv4 address";
    return false;
  }
  // A /30 leaves two usable addresses, just enough for the gateway and one DHCP client; a /31
  // leaves none once network and broadcast are taken.
  if (!parse_ipv4(mask, &subnet.mask) || !contiguous(subnet.mask, &subnet.prefix_length) ||
      subnet.prefix_length < 1 || subnet.prefix_length > 30) {
    *error = "the subnet mask \"" + std::string(mask ? mask : "") +
             "\" is not a mask of 1 to 30 leading bits";
    return false;
  }
  uint32_t broadcast = subnet.network() | ~subnet.mask;
  if (subnet.gateway == subnet.network() || subnet.gateway == broadcast) {
    *error = "the gateway " + ipv4_text(subnet.gateway) + " is the network or broadcast address of " +
             ipv4_subnet_text(subnet);
    return false;
  }
  // An end above the gateway and below the broadcast address also ensures that first, set below,
  // is never greater than last.
  if (!parse_ipv4(end, &subnet.last) || (subnet.last & subnet.mask) != subnet.network() ||
      subnet.last == broadcast || subnet.last <= subnet.gateway) {
    *error = "the DHCP end \"" + std::string(end ? end : "") + "\" is not an address of " +
             ipv4_subnet_text(subnet) + " after the gateway";
    return false;
  }
  subnet.first = subnet.gateway + 1;
  *out = subnet;
  return true;
}

std::string ipv4_subnet_user(const ipv4_subnet &subnet, const std::string &except) {
  struct ifaddrs *list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string user;
  for (struct ifaddrs *entry = list; entry != nullptr && user.empty(); entry = entry->ifa_next) {
    // getifaddrs also lists interfaces without an address, whose pointers are null.
    if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
        entry->ifa_addr->sa_family != AF_INET || except == entry->ifa_name) {
      continue;
    }
    uint32_t address = ntohl(reinterpret_cast<struct sockaddr_in *>(entry->ifa_addr)->sin_addr.s_addr);
    uint32_t mask = ntohl(reinterpret_cast<struct sockaddr_in *>(entry->ifa_netmask)->sin_addr.s_addr);
    if (overlaps(address, mask, subnet.gateway, subnet.mask)) user = entry->ifa_name;
  }
  freeifaddrs(list);
  return user;
}

bool ipv4_default_subnet(const std::string &except, ipv4_subnet *out) {
  for (uint32_t third = 64; third < 128; third++) {
    ipv4_subnet subnet;
    subnet.mask = 0xffffff00;
    subnet.prefix_length = 24;
    // The unsigned 192u matters: 192 shifted by 24 does not fit a signed int.
    subnet.gateway = (192u << 24) | (168u << 16) | (third << 8) | 1;
    subnet.first = subnet.gateway + 1;
    subnet.last = subnet.network() | 254;
    if (ipv4_subnet_user(subnet, except).empty()) {
      *out = subnet;
      return true;
    }
  }
  return false;
}

std::string ipv6_prefix_text(const ipv6_prefix &prefix) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, prefix.bytes, text, sizeof text);
  return text;
}

bool ipv6_prefix_parse(const char *text, ipv6_prefix *out, std::string *error) {
  std::string address = text;
  // Only "/64" is cut off; another length such as "/48" stays in the text and makes inet_pton
  // refuse it.
  if (address.size() > 3 && address.compare(address.size() - 3, 3, "/64") == 0) {
    address.resize(address.size() - 3);
  }
  ipv6_prefix prefix;
  if (inet_pton(AF_INET6, address.c_str(), prefix.bytes) != 1) {
    *error = "the NAT66 prefix \"" + std::string(text) + "\" is not an IPv6 prefix";
    return false;
  }
  for (int i = 8; i < 16; i++) {
    if (prefix.bytes[i] != 0) {
      *error = "the NAT66 prefix \"" + std::string(text) + "\" is not a /64 prefix";
      return false;
    }
  }
  *out = prefix;
  return true;
}

ipv6_prefix ipv6_prefix_from_id(const unsigned char id[16]) {
  ipv6_prefix prefix;
  prefix.bytes[0] = 0xfd;
  // Seven bytes after fd fill the 64-bit prefix; the rest stay zero, and the same id gives the
  // same prefix again.
  memcpy(prefix.bytes + 1, id, 7);
  return prefix;
}
