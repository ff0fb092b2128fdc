/*
 * Configures a network device through two kernel interfaces: ioctls on short-lived datagram
 * sockets for addresses, and the text files under /proc/sys/net for settings. Descriptors are
 * opened and closed within a call, so no state is kept between calls. Callers build their messages
 * from errno, so the functions that change something close their descriptor through a helper that
 * preserves it.
 */
#include "platform/link_config.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool set_ipv4_field(int control, const std::string &device, unsigned long request, uint32_t value) {
  struct ifreq ifr = {};
  snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", device.c_str());
  // The address and the netmask share one union in ifreq, so filling ifr_addr serves both
  // requests.
  auto *address = reinterpret_cast<struct sockaddr_in *>(&ifr.ifr_addr);
  address->sin_family = AF_INET;
  address->sin_addr.s_addr = htonl(value);
  return ioctl(control, request, &ifr) == 0;
}

std::string setting_path(const char *family, const std::string &device, const char *name) {
  return std::string("/proc/sys/net/") + family + "/conf/" + device + "/" + name;
}

bool closed_keeping_errno(int fd, bool result) {
  // close may overwrite errno. The result was computed before this call, so errno still belongs to
  // that operation.
  int saved = errno;
  close(fd);
  errno = saved;
  return result;
}

}  // namespace

bool link_set_ipv4(const std::string &device, uint32_t address, uint32_t mask) {
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  // The address has to come first, since the kernel refuses a netmask on an interface that has no
  // IPv4 address.
  bool done = set_ipv4_field(control, device, SIOCSIFADDR, address) &&
              set_ipv4_field(control, device, SIOCSIFNETMASK, mask);
  return closed_keeping_errno(control, done);
}

bool link_add_ipv6(const std::string &device, const unsigned char address[16], int prefix_length) {
  // The IPv6 request names the interface by index and not by name, unlike the IPv4 one.
  unsigned index = if_nametoindex(device.c_str());
  if (index == 0) return false;
  int control = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) return false;
  struct in6_ifreq request = {};
  memcpy(&request.ifr6_addr, address, 16);
  request.ifr6_prefixlen = static_cast<uint32_t>(prefix_length);
  request.ifr6_ifindex = static_cast<int>(index);
  return closed_keeping_errno(control, ioctl(control, SIOCSIFADDR, &request) == 0);
}

int link_setting(const char *family, const std::string &device, const char *name) {
  int fd = open(setting_path(family, device, name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Zeroed and read one byte short, so the text is terminated. atoi stops at the newline: "1\n"
  // gives 1. An empty read counts as -1, like a missing file.
  char text[32] = {};
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  return n > 0 ? atoi(text) : -1;
}

bool link_set_setting(const char *family, const std::string &device, const char *name, int value) {
  int fd = open(setting_path(family, device, name).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string text = std::to_string(value) + "\n";
  return closed_keeping_errno(fd, write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

bool link_name_valid(const std::string &name) {
  // IFNAMSIZ is 16 and includes the terminator, so 15 characters pass and 16 do not.
  if (name.empty() || name.size() >= IFNAMSIZ) return false;
  for (char c : name) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == '_';
    if (!allowed) return false;
  }
  return true;
}
