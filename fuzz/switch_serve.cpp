// The socket switch's serve loop in both framings, in-process on a real interface of the
// datagram backend: a client's arbitrary byte stream, and arbitrary packets from the network.
// Every frame that reaches the network and another client is what a plain splitter of the
// same bytes gives, whole and in order, and nothing else; every network packet reaches the
// client as one frame with its length in front.
//
// Input: the first byte chooses the side (even: a client's stream, odd: network packets);
// for network packets the rest is a sequence of (length byte, that many bytes).
#include <arpa/inet.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "check.h"
#include "common/daemon.h"
#include "quaybridge/socket_switch.h"

namespace {

using Frames = std::vector<std::string>;

constexpr std::size_t LARGEST = MAX_CLIENT_FRAME;

// What a client's bytes hold: frames up to the first empty one (which the interface refuses,
// ending the connection), one announced above LARGEST, or a piece of one at the end.
Frames Split(std::string_view bytes) {
  Frames frames;
  while (bytes.size() >= 4) {
    std::uint32_t announced;
    std::memcpy(&announced, bytes.data(), 4);
    const std::size_t size = ntohl(announced);
    if (size == 0 || size > LARGEST || bytes.size() - 4 < size) break;
    frames.emplace_back(bytes.substr(4, size));
    bytes.remove_prefix(4 + size);
  }
  return frames;
}

// The network's side of the datagram backend, one packet per datagram.
struct Network {
  int fd = -1;
  sockaddr_un interface = {};
  socklen_t interface_length = 0;
};

struct Switch {
  Network network;
  interface_ref interface = nullptr;
  dispatch_queue_t queue = nullptr;
  connection_table table;
  // Packets-available handlers still running. An input ends only when none is, so that no
  // work of one input runs on into the next, or into the leak check that follows it.
  std::atomic<int> handling{0};
};

Switch* Start() {
  static Switch* started = [] {
    auto* s = new Switch;
    // The frames of this process's switch say nothing worth keeping.
    FUZZ_CHECK(freopen("/dev/null", "w", stdout) != nullptr, "no /dev/null");
    const std::string path = "/tmp/fuzz-switch-" + std::to_string(getpid());
    unlink(path.c_str());
    s->network.fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    int buffer = 8 << 20;
    setsockopt(s->network.fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    FUZZ_CHECK(bind(s->network.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "no network socket");
    setenv("VMNET_BACKEND", ("unixgram:" + path).c_str(), 1);
    setenv("VMNET_MAX_PACKET_SIZE", std::to_string(LARGEST).c_str(), 1);

    xpc_object_t keys = xpc_dictionary_create();
    xpc_dictionary_set_uint64(keys, vmnet_operation_mode_key, 1001);
    dispatch_queue_t start_queue = dispatch_queue_create("fuzz.start", DISPATCH_QUEUE_SERIAL);
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    vmnet_return_t status = VMNET_FAILURE;
    s->interface = vmnet_start_interface(keys, start_queue, [&](vmnet_return_t result, xpc_object_t) {
      status = result;
      dispatch_semaphore_signal(done);
    });
    dispatch_semaphore_wait(done, DISPATCH_TIME_FOREVER);
    FUZZ_CHECK(status == VMNET_SUCCESS, "the interface did not start");
    xpc_release(keys);
    dispatch_release(start_queue);
    dispatch_release(done);
    char greeting[1];
    s->network.interface_length = sizeof s->network.interface;
    FUZZ_CHECK(recvfrom(s->network.fd, greeting, sizeof greeting, 0, reinterpret_cast<sockaddr*>(&s->network.interface),
                        &s->network.interface_length) == 0,
               "no greeting from the interface");
    unlink(path.c_str());
    s->queue = dispatch_queue_create("fuzz.accept", DISPATCH_QUEUE_CONCURRENT);
    dispatch_queue_t events = dispatch_queue_create("fuzz.events", DISPATCH_QUEUE_CONCURRENT);
    Switch* self = s;
    vmnet_interface_set_event_callback(s->interface, VMNET_INTERFACE_PACKETS_AVAILABLE, events,
                                       [self](interface_event_t, xpc_object_t event) {
                                         self->handling++;
                                         handle_vmnet_event(self->interface, event, LARGEST, deliver_to_clients,
                                                            &self->table);
                                         self->handling--;
                                       });
    return s;
  }();
  return started;
}

std::size_t Clients(Switch* s) {
  std::lock_guard lock(s->table.lock);
  return s->table.entries->size();
}

// A client of the switch, served by on_accept on a thread of its own.
struct Client {
  explicit Client(Switch* s) {
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "no socket pair");
    const std::size_t before = Clients(s);
    server = std::thread([s, fd = fds[1]] { on_accept(fd, s->queue, &s->table, s->interface); });
    while (Clients(s) == before) std::this_thread::yield();
  }
  void Leave() {
    if (fds[0] >= 0) shutdown(fds[0], SHUT_WR);
    server.join();
    close(fds[0]);
    fds[0] = -1;
  }
  int fds[2] = {-1, -1};  // ours, the daemon's (closed by on_accept)
  std::thread server;
};

// Frames read off a client's socket up to the one that equals sentinel.
Frames FramesUntil(int fd, const std::string& sentinel) {
  Frames frames;
  std::string pending;
  for (;;) {
    while (pending.size() >= 4) {
      std::uint32_t announced;
      std::memcpy(&announced, pending.data(), 4);
      const std::size_t size = ntohl(announced);
      if (pending.size() - 4 < size) break;
      std::string frame = pending.substr(4, size);
      pending.erase(0, 4 + size);
      if (frame == sentinel) {
        FUZZ_CHECK(pending.empty(), "bytes after the sentinel");
        return frames;
      }
      frames.push_back(std::move(frame));
    }
    char chunk[65536];
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer
    FUZZ_CHECK(n > 0, "the client's stream ended before the sentinel");
    pending.append(chunk, static_cast<std::size_t>(n));
  }
}

// Packets the network got, up to the one that equals sentinel.
Frames PacketsUntil(const Network& network, const std::string& sentinel) {
  Frames packets;
  std::vector<char> buffer(LARGEST + 1);
  for (;;) {
    const ssize_t n = recv(network.fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    FUZZ_CHECK(n >= 0, "the network's socket failed");
    std::string packet(buffer.data(), static_cast<std::size_t>(n));
    if (packet == sentinel) return packets;
    packets.push_back(std::move(packet));
  }
}

// The next packet the network gets is this, written to the interface as a client's frame
// is: everything before it came first.
void WriteToNetwork(Switch* s, std::string packet) {
  struct iovec vector = {packet.data(), packet.size()};
  struct vmpktdesc descriptor = {packet.size(), &vector, 1, 0};
  int count = 1;
  FUZZ_CHECK(vmnet_write(s->interface, &descriptor, &count) == VMNET_SUCCESS, "the sentinel was refused");
}

const std::string kSentinel = "\xff\xff\xff\xff\xff\xff sentinel of this run";

// libFuzzer learns the sentinel from the comparisons with it and writes it into inputs; where
// an input's own frame is the sentinel, the end of the run cannot be told apart from it.
bool HoldsTheSentinel(const Frames& frames) {
  return std::find(frames.begin(), frames.end(), kSentinel) != frames.end();
}

void ClientStream(Switch* s, std::string_view bytes) {
  const Frames want = Split(bytes);
  if (HoldsTheSentinel(want)) return;
  Client observer(s);
  Client sender(s);
  // A network drain of its own, so that the interface never waits on a full socket.
  Frames at_network;
  std::thread drain([&] { at_network = PacketsUntil(s->network, kSentinel); });
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = send(sender.fds[0], bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the daemon ended the connection early: the rest is not needed
    at += static_cast<std::size_t>(n);
  }
  sender.Leave();
  // The sender's frames are in the observer's queue and at the network by now.
  WriteToNetwork(s, kSentinel);
  drain.join();
  deliver_to_clients(&s->table, 0, kSentinel.size(), reinterpret_cast<unsigned char*>(const_cast<char*>(kSentinel.data())));
  const Frames at_observer = FramesUntil(observer.fds[0], kSentinel);
  observer.Leave();

  FUZZ_CHECK(at_network == want, "the network got other frames than the stream holds");
  FUZZ_CHECK(at_observer == want, "the other client got other frames than the stream holds");
}

void NetworkPackets(Switch* s, std::string_view bytes) {
  Frames sent;
  while (!bytes.empty()) {
    // An empty datagram means something else to the backend; every packet has a byte.
    const std::size_t size = 1 + static_cast<unsigned char>(bytes[0]) % 255;
    bytes.remove_prefix(1);
    sent.emplace_back(bytes.substr(0, size));
    sent.back().resize(size, '\0');
    bytes.remove_prefix(std::min(size, bytes.size()));
  }
  if (HoldsTheSentinel(sent)) return;
  Client observer(s);
  Frames datagrams = sent;
  datagrams.push_back(kSentinel);
  for (const std::string& packet : datagrams) {
    ssize_t n;
    // A send that a signal (libFuzzer's timer) cut short is sent again.
    while ((n = sendto(s->network.fd, packet.data(), packet.size(), 0,
                       reinterpret_cast<const sockaddr*>(&s->network.interface), s->network.interface_length)) < 0 &&
           errno == EINTR) {
    }
    FUZZ_CHECK(n == static_cast<ssize_t>(packet.size()), "a packet could not be sent");
  }
  const Frames got = FramesUntil(observer.fds[0], kSentinel);
  observer.Leave();
  // The handler that delivered the sentinel may still be going through the rest of its batches.
  while (s->handling.load() != 0) std::this_thread::yield();
  FUZZ_CHECK(got == sent, "the client got other frames than the network sent");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Switch* s = Start();
  const std::string_view rest = AsText(data + 1, size - 1);
  if (data[0] % 2 == 0) {
    ClientStream(s, rest);
  } else {
    NetworkPackets(s, rest);
  }
  return 0;
}
