// Addresses and per-interface settings of a network device, through ioctl and /proc/sys.
#pragma once

#include <cstdint>
#include <string>

// Give device an IPv4 address and mask (host byte order). Set errno on failure.
bool link_set_ipv4(const std::string &device, uint32_t address, uint32_t mask);
// Add an IPv6 address with its prefix length to device. Set errno on failure.
bool link_add_ipv6(const std::string &device, const unsigned char address[16], int prefix_length);

// A setting of an interface under /proc/sys/net: family "ipv4" or "ipv6", name such as
// "forwarding". read answers -1 when the setting does not exist.
int link_setting(const char *family, const std::string &device, const char *name);
bool link_set_setting(const char *family, const std::string &device, const char *name, int value);

// Interface names as the kernel allows them and as they may stand in a path or a rule:
// 1 to 15 letters, digits, '.', '-' or '_'.
bool link_name_valid(const std::string &name);
