/*
 * Opens a Unix datagram socket to a peer process as the packet device. The size limit and the path
 * are checked before the socket exists, so those failures have nothing to close. The socket is
 * then bound, sized, connected and announced in one chain that stops at the first failure, and out
 * is filled only when the whole chain succeeded.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/packet_device.h"

namespace {

// The largest size a peer may ask for: one datagram must still fit a socket buffer.
constexpr uint64_t LARGEST_MAX_PACKET_SIZE = 1 << 20;

bool max_packet_size_from_environment(uint64_t *size) {
  const char *text = getenv("VMNET_MAX_PACKET_SIZE");
  if (text == nullptr) {
    *size = DEFAULT_MAX_PACKET_SIZE;
    return true;
  }
  char *end = nullptr;
  // strtoull reports overflow only through errno and does not clear it on success.
  errno = 0;
  unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || value <= ETHERNET_HEADER_SIZE ||
      value > LARGEST_MAX_PACKET_SIZE) {
    errno = EINVAL;
    return false;
  }
  *size = value;
  return true;
}

}  // namespace

vmnet_return_t unixgram_device_open(const char *peer_path, xpc_object_t /*params*/,
                                    packet_device *out) {
  uint64_t max_packet_size = 0;
  if (!max_packet_size_from_environment(&max_packet_size)) return VMNET_INVALID_ARGUMENT;
  struct sockaddr_un peer = {};
  peer.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, so one that fills sun_path exactly is refused
  // too.
  if (strlen(peer_path) >= sizeof peer.sun_path) {
    errno = ENAMETOOLONG;
    return VMNET_INVALID_ARGUMENT;
  }
  strcpy(peer.sun_path, peer_path);

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return VMNET_FAILURE;
  // Bound to an automatic abstract name, so that the peer can answer.
  struct sockaddr_un own = {};
  own.sun_family = AF_UNIX;
  // Room for four packets and 64 KiB more: 71592 bytes at the default of 1514. The largest allowed
  // size gives 4259840, which still fits an int.
  int buffer = static_cast<int>(4 * max_packet_size + 65536);
  bool ready = bind(fd, reinterpret_cast<struct sockaddr *>(&own), sizeof(sa_family_t)) == 0 &&
               setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer) == 0 &&
               setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) == 0 &&
               connect(fd, reinterpret_cast<struct sockaddr *>(&peer), sizeof peer) == 0 &&
               send(fd, "", 0, MSG_NOSIGNAL) == 0;
  if (!ready) {
    // close may change errno, which must still tell why the chain failed.
    int saved = errno;
    close(fd);
    errno = saved;
    return VMNET_FAILURE;
  }
  out->fd = fd;
  out->max_packet_size = max_packet_size;
  out->datagram = true;
  return VMNET_SUCCESS;
}
