// Moves frames for the daemons' benchmarks from a sender A to receivers and prints the rate
// and the frames lost: "FRAMES_PER_SECOND LOST", the rate being the frames each receiver got
// (on average) over the time until the last receiver had its last frame, LOST the frames of
// the COUNT sent that receivers did not get (a receiver gives up after a quiet moment),
// summed over them.
//   frame_pump stream SOCKET SIZE RECEIVERS COUNT  length-framed frames over a UNIX stream
//                                                  socket (quaybridge; A is one client,
//                                                  every receiver another)
//   frame_pump vde SWITCH SIZE RECEIVERS COUNT     plugs of a VDE switch
//   frame_pump network-to-vde NET SWITCH COUNT     A plays the simulated network of a daemon's
//                                                  datagram backend at NET (see ferrywire's
//                                                  benchmark); one receiver, a plug of the
//                                                  switch; 1514-byte frames
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
// A receiver that hears nothing for this long takes the rest as lost.
constexpr int QUIET_MS = 300;

// Bytes 12 to 15 of every frame tell this run's frames from those that an earlier run left
// on their way.
constexpr size_t TAG_AT = 12;

uint32_t run_tag() { return static_cast<uint32_t>(getpid()); }

std::vector<unsigned char> frame_bytes(size_t size = FRAME_SIZE) {
  std::vector<unsigned char> frame(size, 0x5a);
  memset(frame.data(), 0xff, 6);
  const unsigned char source[6] = {0x02, 0, 0, 0, 0, 0x01};
  memcpy(frame.data() + 6, source, 6);
  const uint32_t tag = run_tag();
  memcpy(frame.data() + TAG_AT, &tag, sizeof tag);
  return frame;
}

bool from_this_run(const unsigned char *frame, size_t size) {
  const uint32_t tag = run_tag();
  return size >= TAG_AT + sizeof tag && memcmp(frame + TAG_AT, &tag, sizeof tag) == 0;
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

struct receipt {
  long long frames = 0;
  clock_type::time_point last;
};

void report(long long count, const std::vector<receipt> &receipts, clock_type::time_point start) {
  clock_type::time_point last = start;
  long long lost = 0;
  for (const receipt &r : receipts) {
    last = std::max(last, r.last);
    lost += count - r.frames;
  }
  double seconds = std::chrono::duration<double>(last - start).count();
  double delivered = static_cast<double>(count) - static_cast<double>(lost) / static_cast<double>(receipts.size());
  printf("%.0f %lld\n", seconds > 0 ? delivered / seconds : 0.0, lost);
}

// Reads the stream in large pieces, as a virtual machine's network back end does, and counts
// the whole frames in it, until count frames came or the stream stayed quiet.
receipt count_stream_frames(int fd, long long count) {
  receipt r;
  std::vector<unsigned char> buffer(1 << 18);
  size_t held = 0;
  pollfd watched = {fd, POLLIN, 0};
  while (r.frames < count && poll(&watched, 1, QUIET_MS) > 0) {
    ssize_t n = read(fd, buffer.data() + held, buffer.size() - held);
    if (n <= 0) break;
    held += static_cast<size_t>(n);
    size_t at = 0;
    while (held - at >= 4) {
      size_t size = static_cast<size_t>(buffer[at]) << 24 | static_cast<size_t>(buffer[at + 1]) << 16 |
                    static_cast<size_t>(buffer[at + 2]) << 8 | buffer[at + 3];
      if (held - at - 4 < size) break;
      if (from_this_run(buffer.data() + at + 4, size)) r.frames++;
      at += 4 + size;
    }
    memmove(buffer.data(), buffer.data() + at, held - at);
    held -= at;
    r.last = clock_type::now();
  }
  return r;
}

int pump_stream(const std::string &path, size_t size, int receivers, long long count) {
  int a = connect_unix(path);
  std::vector<int> bs;
  for (int i = 0; i < receivers; i++) bs.push_back(connect_unix(path));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // all served before frames flow
  std::vector<unsigned char> wire = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                     static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  std::vector<unsigned char> frame = frame_bytes(size);
  wire.insert(wire.end(), frame.begin(), frame.end());
  std::vector<receipt> receipts(bs.size());
  auto start = clock_type::now();
  std::vector<std::thread> counting;
  for (size_t i = 0; i < bs.size(); i++) {
    counting.emplace_back([&, i] { receipts[i] = count_stream_frames(bs[i], count); });
  }
  for (long long i = 0; i < count; i++) {
    if (!write_all(a, wire.data(), wire.size())) break;
  }
  for (std::thread &t : counting) t.join();
  report(count, receipts, start);
  close(a);
  for (int b : bs) close(b);
  return 0;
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

// Runs send_all while the plugs count what arrives; a frame the switch dropped never comes,
// so each stops after a quiet moment.
template <typename Sender>
void count_at_plugs(const std::vector<VDECONN *> &plugs, long long count, Sender send_all) {
  std::vector<receipt> receipts(plugs.size());
  auto start = clock_type::now();
  std::vector<std::thread> receivers;
  for (size_t i = 0; i < plugs.size(); i++) {
    receivers.emplace_back([&, i] {
      std::vector<unsigned char> buffer(65536);
      pollfd watched = {vde_datafd(plugs[i]), POLLIN, 0};
      while (receipts[i].frames < count && poll(&watched, 1, QUIET_MS) > 0) {
        ssize_t n = vde_recv(plugs[i], buffer.data(), buffer.size(), 0);
        if (n > 0 && from_this_run(buffer.data(), static_cast<size_t>(n))) {
          receipts[i].frames++;
          receipts[i].last = clock_type::now();
        }
      }
    });
  }
  send_all();
  for (std::thread &t : receivers) t.join();
  report(count, receipts, start);
}

int pump_vde(const std::string &url, size_t size, int receivers, long long count) {
  VDECONN *a = open_plug(url);
  std::vector<VDECONN *> bs;
  for (int i = 0; i < receivers; i++) bs.push_back(open_plug(url));
  std::vector<unsigned char> frame = frame_bytes(size);
  count_at_plugs(bs, count, [&] {
    for (long long i = 0; i < count; i++) {
      while (vde_send(a, frame.data(), frame.size(), 0) < 0 && errno == ENOBUFS) sched_yield();
    }
  });
  vde_close(a);
  for (VDECONN *b : bs) vde_close(b);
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
  count_at_plugs({b}, count, [&] {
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
  if (mode == "stream" && argc == 6) return pump_stream(argv[2], std::stoul(argv[3]), atoi(argv[4]), atoll(argv[5]));
  if (mode == "vde" && argc == 6) return pump_vde(argv[2], std::stoul(argv[3]), atoi(argv[4]), atoll(argv[5]));
  if (mode == "network-to-vde" && argc == 5) return pump_network_to_vde(argv[2], argv[3], atoll(argv[4]));
  fprintf(stderr,
          "usage: %s stream SOCKET SIZE RECEIVERS COUNT | vde SWITCH SIZE RECEIVERS COUNT | "
          "network-to-vde NET SWITCH COUNT\n",
          argv[0]);
  return 2;
}
