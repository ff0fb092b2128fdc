// Moves 1,514-byte frames for the daemons' benchmarks from a sender A to a receiver B and prints how many frames per second
// B received.
//   frame_pump stream A_SOCKET B_SOCKET COUNT   length-framed frames over UNIX stream sockets
//                                               (through quaybridge, or a plain byte relay)
//   frame_pump vde SWITCH COUNT                 two plugs of a VDE switch
//   frame_pump network-to-vde NET SWITCH COUNT  A plays the simulated network of a daemon's
//                                               datagram backend at NET (see ferrywire's
//                                               benchmark); B is a plug of the switch
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libvdeplug.h>
}

namespace {

constexpr size_t FRAME_SIZE = 1514;
using clock_type = std::chrono::steady_clock;

std::vector<unsigned char> frame_bytes() {
  std::vector<unsigned char> frame(FRAME_SIZE, 0x5a);
  memset(frame.data(), 0xff, 6);
  const unsigned char source[6] = {0x02, 0, 0, 0, 0, 0x01};
  memcpy(frame.data() + 6, source, 6);
  return frame;
}

int connect_unix(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  for (int attempt = 0; attempt < 500; attempt++) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  perror(("connect " + path).c_str());
  exit(1);
}

bool write_all(int fd, const unsigned char *data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool read_all(int fd, unsigned char *data, size_t size) {
  while (size > 0) {
    ssize_t n = read(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void report(long long received, clock_type::time_point start, clock_type::time_point last) {
  double seconds = std::chrono::duration<double>(last - start).count();
  printf("%lld %.0f\n", received, seconds > 0 ? received / seconds : 0.0);
}

int pump_stream(const std::string &a_path, const std::string &b_path, long long count) {
  int a = connect_unix(a_path);
  int b = connect_unix(b_path);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // both served before frames flow
  std::vector<unsigned char> wire = {0, 0, FRAME_SIZE >> 8, FRAME_SIZE & 0xff};
  std::vector<unsigned char> frame = frame_bytes();
  wire.insert(wire.end(), frame.begin(), frame.end());
  auto start = clock_type::now();
  std::thread sender([&] {
    for (long long i = 0; i < count; i++) {
      if (!write_all(a, wire.data(), wire.size())) return;
    }
  });
  std::vector<unsigned char> received(wire.size());
  long long got = 0;
  while (got < count && read_all(b, received.data(), received.size())) got++;
  auto last = clock_type::now();
  sender.join();
  report(got, start, last);
  return got == count ? 0 : 1;
}

VDECONN *open_plug(const std::string &url) {
  char description[] = "frame-pump";
  struct vde_open_args args = {0, nullptr, 0770};
  std::string writable = url;
  VDECONN *conn = vde_open(writable.data(), description, &args);
  if (conn == nullptr) {
    perror("vde_open");
    exit(1);
  }
  return conn;
}

// Runs send_all while B counts what arrives; a frame the switch dropped never comes, so B
// stops after a quiet moment.
template <typename Sender>
void count_at_plug(VDECONN *b, long long count, Sender send_all) {
  std::atomic<long long> got{0};
  clock_type::time_point last;
  auto start = clock_type::now();
  std::thread receiver([&] {
    std::vector<unsigned char> buffer(65536);
    pollfd watched = {vde_datafd(b), POLLIN, 0};
    while (got < count && poll(&watched, 1, 300) > 0) {
      if (vde_recv(b, buffer.data(), buffer.size(), 0) > 0) {
        got++;
        last = clock_type::now();
      }
    }
  });
  send_all();
  receiver.join();
  report(got, start, last);
}

int pump_vde(const std::string &url, long long count) {
  VDECONN *a = open_plug(url);
  VDECONN *b = open_plug(url);
  std::vector<unsigned char> frame = frame_bytes();
  count_at_plug(b, count, [&] {
    for (long long i = 0; i < count; i++) {
      while (vde_send(a, frame.data(), frame.size(), 0) < 0 && errno == ENOBUFS) sched_yield();
    }
  });
  vde_close(a);
  vde_close(b);
  return 0;
}

int pump_network_to_vde(const std::string &net_path, const std::string &url, long long count) {
  int net = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", net_path.c_str());
  if (bind(net, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    perror("bind");
    return 1;
  }
  // The daemon's interface greets with an empty datagram from the address to send to.
  pollfd greeting = {net, POLLIN, 0};
  sockaddr_un interface = {};
  socklen_t interface_length = sizeof interface;
  char scratch[1];
  if (poll(&greeting, 1, 10000) <= 0 ||
      recvfrom(net, scratch, sizeof scratch, 0, reinterpret_cast<sockaddr *>(&interface), &interface_length) != 0) {
    fprintf(stderr, "no interface greeted at %s\n", net_path.c_str());
    return 1;
  }
  VDECONN *b = open_plug(url);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the daemon's port is up
  std::vector<unsigned char> frame = frame_bytes();
  count_at_plug(b, count, [&] {
    for (long long i = 0; i < count; i++) {
      sendto(net, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr *>(&interface), interface_length);
    }
  });
  vde_close(b);
  close(net);
  unlink(net_path.c_str());
  return 0;
}

}  // namespace

int main(int argc, char *argv[]) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "stream" && argc == 5) return pump_stream(argv[2], argv[3], atoll(argv[4]));
  if (mode == "vde" && argc == 4) return pump_vde(argv[2], atoll(argv[3]));
  if (mode == "network-to-vde" && argc == 5) return pump_network_to_vde(argv[2], argv[3], atoll(argv[4]));
  fprintf(stderr, "usage: %s stream A_SOCKET B_SOCKET COUNT | vde SWITCH COUNT | network-to-vde NET SWITCH COUNT\n",
          argv[0]);
  return 2;
}
