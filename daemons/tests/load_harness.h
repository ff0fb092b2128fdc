// Load for the daemons' fault tests: numbered frames whose content can be checked, a drain for
// the simulated network, descriptor counts and the reproducible seed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "daemon_harness.h"

namespace daemon_test {

// The seed of a fault test: FAULT_SEED from the environment, else fallback. Printed, so that
// a failing run can be repeated with the same choices.
uint32_t fault_seed(uint32_t fallback);

// A frame from the sender with this marker carrying sequence number seq: its size and every
// byte follow from the two, so a cut or mixed frame never passes for a good one.
bytes numbered_frame(unsigned char marker, uint32_t seq);
// The sequence number of a frame from marker that is exactly numbered_frame(marker, n), or
// nullopt for a frame from anyone else. A frame from marker that is damaged is flagged.
struct numbered_check {
  bool from_marker = false;
  bool intact = false;
  uint32_t seq = 0;
};
numbered_check check_numbered(const bytes &frame, unsigned char marker);

// The number of open descriptors of a process (entries of /proc/PID/fd), -1 when unreadable.
int open_descriptors(pid_t pid);
// The number of threads of a process (entries of /proc/PID/task), -1 when unreadable.
int thread_count(pid_t pid);

// The first line of a sanitizer report in text, or "" when there is none.
std::string sanitizer_report(const std::string &text);

// Reads and discards every packet the daemon writes to the simulated network, so that the
// interface never runs out of room, until stopped.
class network_drain {
 public:
  explicit network_drain(sim_network &network);
  ~network_drain();
  network_drain(const network_drain &) = delete;
  network_drain &operator=(const network_drain &) = delete;
  uint64_t packets() const { return packets_; }

 private:
  std::atomic<bool> running_{true};
  std::atomic<uint64_t> packets_{0};
  std::thread thread_;
};

// Frames read off a switch client's socket. Unlike switch_client::receive_frame, a wait that
// ends inside a frame keeps what came, so the stream never loses its place.
class frame_stream {
 public:
  explicit frame_stream(int fd) : fd_(fd) {}
  // The next whole frame, or nullopt when none completed within the wait or the stream ended.
  std::optional<bytes> next(milliseconds wait);
  bool ended() const { return ended_; }

 private:
  std::optional<bytes> take();
  int fd_;
  bytes pending_;
  bool ended_ = false;
};

// The frame as it goes on the socket: its length as 4 big-endian bytes, then the frame.
bytes with_header(const bytes &frame);

// Sends all of data, reading and discarding whatever arrives meanwhile, so that a sender never
// keeps the daemon waiting on it (the daemon's writes to its clients block). False when the
// connection fails or the wait passes.
bool send_draining(int fd, const bytes &data, milliseconds wait);

// Reads and discards whatever arrives on a socket for the given time.
void discard_incoming(int fd, milliseconds time);

// Bounds every blocking send and receive on a socket, so that a stuck daemon fails a test
// instead of hanging it.
void bound_socket_waits(int fd, milliseconds wait);

}  // namespace daemon_test
