/*
 * Creates a TAP device, joins it to a bridge or gives it a host network, and hands its descriptor
 * to the caller. A second, short-lived socket carries the ioctls that address the device by name.
 * Until the descriptor is released into out, each failure return closes it through its guard,
 * which also removes the device.
 */
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host_network.h"
#include "platform/packet_device.h"

namespace {

// Closes a descriptor on every path out, keeping the error number of the failure.
struct fd_guard {
  int fd;
  ~fd_guard() {
    if (fd >= 0) {
      int saved = errno;
      close(fd);
      errno = saved;
    }
  }
  // Gives up ownership: the destructor sees -1 and leaves the descriptor open.
  int release() {
    int kept = fd;
    fd = -1;
    return kept;
  }
};

// Interface names are at most IFNAMSIZ - 1 characters; longer ones are cut.
void copy_name(char (&to)[IFNAMSIZ], const char *from) { snprintf(to, sizeof to, "%s", from); }

// The bridge ioctl wants the bridge by name and the new port by index, so the index is looked up
// first and saved before the request is cleared for reuse.
bool add_to_bridge(int control, const char *device, const char *bridge) {
  struct ifreq ifr = {};
  copy_name(ifr.ifr_name, device);
  if (ioctl(control, SIOCGIFINDEX, &ifr) != 0) return false;
  int index = ifr.ifr_ifindex;
  ifr = {};
  copy_name(ifr.ifr_name, bridge);
  ifr.ifr_ifindex = index;
  return ioctl(control, SIOCBRADDIF, &ifr) == 0;
}

bool bring_up(int control, const char *device) {
  struct ifreq ifr = {};
  copy_name(ifr.ifr_name, device);
  if (ioctl(control, SIOCGIFFLAGS, &ifr) != 0) return false;
  // Adds IFF_UP to the flags just read, since setting them replaces the whole set.
  ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
  return ioctl(control, SIOCSIFFLAGS, &ifr) == 0;
}

}  // namespace

vmnet_return_t tap_device_open(xpc_object_t start, xpc_object_t params, packet_device *out) {
  // Nonblocking, because the reader in vmnet.cpp drains the device with plain reads until EAGAIN
  // and would otherwise hang after the last frame.
  fd_guard tap{open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC)};
  if (tap.fd < 0) return VMNET_FAILURE;
  struct ifreq ifr = {};
  // Without IFF_NO_PI each frame would carry a four-byte header in front.
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  copy_name(ifr.ifr_name, "vmnet%d");
  if (ioctl(tap.fd, TUNSETIFF, &ifr) != 0) return VMNET_FAILURE;
  char device[IFNAMSIZ] = {};
  // The kernel has replaced %d with the first free number; later calls need this real name.
  copy_name(device, ifr.ifr_name);

  fd_guard control{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (control.fd < 0) return VMNET_FAILURE;
  ifr = {};
  copy_name(ifr.ifr_name, device);
  if (ioctl(control.fd, SIOCGIFMTU, &ifr) != 0) return VMNET_FAILURE;
  uint64_t mtu = static_cast<uint64_t>(ifr.ifr_mtu);

  const char *bridge = xpc_dictionary_get_string(start, vmnet_shared_interface_name_key);
  bool bridged = xpc_dictionary_get_uint64(start, vmnet_operation_mode_key) == 1002;
  if (bridged) {
    if (bridge == nullptr) {
      errno = EINVAL;
      return VMNET_INVALID_ARGUMENT;
    }
    if (!add_to_bridge(control.fd, device, bridge)) return VMNET_FAILURE;
  }
  if (!bring_up(control.fd, device)) return VMNET_FAILURE;
  host_network *network = nullptr;
  if (!bridged) {
    vmnet_return_t status = host_network_start(start, device, params, &network);
    if (status != VMNET_SUCCESS) return status;
  }

  xpc_dictionary_set_string(params, vmnet_tap_device_key, device);
  // Released only here, after the last step that can fail.
  out->fd = tap.release();
  out->max_packet_size = mtu + ETHERNET_HEADER_SIZE;
  out->datagram = false;
  out->network = network;
  return VMNET_SUCCESS;
}
