/*
 * Builds frames that can be recomputed from a marker and a sequence number, and moves
 * length-prefixed data over sockets within a time limit. A receiver reads the sequence number out
 * of a frame, rebuilds the whole frame from it and compares. The timed socket loops fix a deadline
 * once, poll for what is left of it and then make a non-blocking call, so partial transfers cannot
 * stretch the wait. The rest watches a daemon from outside, through /proc and its output, or keeps
 * the simulated network emptied from a thread.
 */
#include "load_harness.h"

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace daemon_test {

namespace {

constexpr size_t SEQ_AT = 12;  // after the two addresses
constexpr size_t SMALLEST = 60;
constexpr size_t LARGEST = 1514;

bool has_source(const bytes &frame, unsigned char marker) {
  const unsigned char source[6] = {0x02, 0x00, 0x00, 0x00, 0x00, marker};
  // Guarantees 16 bytes, so check_numbered can read the four sequence bytes without a length check
  // of its own.
  if (frame.size() < SEQ_AT + 4) return false;
  for (size_t i = 0; i < 6; i++) {
    if (frame[6 + i] != source[i]) return false;
  }
  return true;
}

// Milliseconds to the deadline for poll, 0 when it has passed: what is there is still read.
int remaining(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

uint32_t fault_seed(uint32_t fallback) {
  const char *given = getenv("FAULT_SEED");
  // Base 0 lets the variable be decimal, hex or octal, so 0x10 means 16; text that is no number
  // gives seed 0, not the fallback.
  uint32_t seed = given != nullptr && *given != '\0' ? static_cast<uint32_t>(strtoul(given, nullptr, 0)) : fallback;
  printf("fault seed %u (set FAULT_SEED to repeat a run)\n", seed);
  fflush(stdout);
  return seed;
}

bytes numbered_frame(unsigned char marker, uint32_t seq) {
  // Sequence 0 gives 60 bytes, 1 gives 157 and 14 gives 1418; at 15 the product is 1455, the
  // modulus, and the sizes start again at 60.
  size_t size = SMALLEST + (static_cast<size_t>(seq) * 97) % (LARGEST - SMALLEST + 1);
  bytes frame = make_frame(size, marker);
  for (size_t i = SEQ_AT; i < size; i++) frame[i] = static_cast<unsigned char>(seq * 31 + i);
  // Must follow the fill, which also covers these four bytes. Big-endian: 258 is stored as 0, 0,
  // 1, 2.
  for (size_t i = 0; i < 4; i++) frame[SEQ_AT + i] = static_cast<unsigned char>(seq >> (24 - 8 * i));
  return frame;
}

numbered_check check_numbered(const bytes &frame, unsigned char marker) {
  numbered_check check;
  if (!has_source(frame, marker)) return check;
  check.from_marker = true;
  for (size_t i = 0; i < 4; i++) check.seq = check.seq << 8 | frame[SEQ_AT + i];
  // For a damaged frame, seq is whatever bytes 12 to 15 hold, so rely on it only when intact is
  // set.
  check.intact = frame == numbered_frame(marker, check.seq);
  return check;
}

namespace {

int directory_entries(const std::string &path) {
  DIR *dir = opendir(path.c_str());
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent *entry = readdir(dir)) {
    if (entry->d_name[0] != '.') count++;
  }
  closedir(dir);
  return count;
}

}  // namespace

int open_descriptors(pid_t pid) { return directory_entries("/proc/" + std::to_string(pid) + "/fd"); }

int thread_count(pid_t pid) { return directory_entries("/proc/" + std::to_string(pid) + "/task"); }

std::string sanitizer_report(const std::string &text) {
  // The marks are tried in this order, so with several kinds of report the result need not be the
  // earliest line in the text.
  for (const char *mark : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                           "WARNING: ThreadSanitizer"}) {
    std::vector<std::string> found = lines_with(text, mark);
    if (!found.empty()) return found.front();
  }
  return "";
}

// The thread uses running_ and packets_ at once, so thread_ has to stay declared after them. The
// network is held by reference and must outlive the drain.
network_drain::network_drain(sim_network &network)
    : thread_([this, &network] {
        while (running_) {
          if (network.receive(milliseconds(50))) packets_++;
        }
      }) {}

network_drain::~network_drain() {
  running_ = false;
  thread_.join();
}

std::optional<bytes> frame_stream::take() {
  if (pending_.size() < 4) return std::nullopt;
  size_t size = static_cast<size_t>(pending_[0]) << 24 | static_cast<size_t>(pending_[1]) << 16 |
                static_cast<size_t>(pending_[2]) << 8 | pending_[3];
  // An incomplete frame stays in pending_ untouched: a header of 0, 0, 0, 60 waits until 64 bytes
  // are there.
  if (pending_.size() < 4 + size) return std::nullopt;
  bytes frame(pending_.begin() + 4, pending_.begin() + 4 + static_cast<ptrdiff_t>(size));
  pending_.erase(pending_.begin(), pending_.begin() + 4 + static_cast<ptrdiff_t>(size));
  return frame;
}

std::optional<bytes> frame_stream::next(milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    // Comes before the ended_ check, so whole frames already buffered are still handed out after
    // the peer has closed.
    if (std::optional<bytes> frame = take()) return frame;
    if (ended_) return std::nullopt;
    pollfd watched = {fd_, POLLIN, 0};
    if (poll(&watched, 1, remaining(deadline)) <= 0) return std::nullopt;
    unsigned char chunk[65536];
    ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended_ = true;
    if (n > 0) pending_.insert(pending_.end(), chunk, chunk + n);
  }
}

bytes with_header(const bytes &frame) {
  bytes data(4 + frame.size());
  for (size_t i = 0; i < 4; i++) data[i] = static_cast<unsigned char>(frame.size() >> (24 - 8 * i));
  std::copy(frame.begin(), frame.end(), data.begin() + 4);
  return data;
}

bool send_draining(int fd, const bytes &data, milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  size_t done = 0;
  while (done < data.size()) {
    pollfd watched = {fd, POLLIN | POLLOUT, 0};
    if (poll(&watched, 1, remaining(deadline)) <= 0) return false;
    if ((watched.revents & (POLLERR | POLLHUP)) != 0) return false;
    if ((watched.revents & POLLIN) != 0) {
      unsigned char chunk[65536];
      if (recv(fd, chunk, sizeof chunk, MSG_DONTWAIT) == 0) return false;
    }
    if ((watched.revents & POLLOUT) != 0) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
      // would kill the test.
      ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) done += static_cast<size_t>(n);
    }
  }
  return true;
}

void discard_incoming(int fd, milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  for (;;) {
    pollfd watched = {fd, POLLIN, 0};
    if (poll(&watched, 1, remaining(deadline)) <= 0) return;
    unsigned char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return;
  }
}

void bound_socket_waits(int fd, milliseconds wait) {
  // 2500 ms becomes 2 s and 500000 µs. A wait of 0 would mean no limit at all for these options.
  timeval limit = {static_cast<time_t>(wait.count() / 1000),
                   static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

}  // namespace daemon_test
