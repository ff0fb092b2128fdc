// Test harness for the daemons: runs them as processes, plays the simulated network on the
// other side of the datagram backend, and connects switch clients. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace daemon_test {

using bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;

// How long a test waits for something that must come. Only a failing test waits it out, so it
// is sized for a two-core machine also running guests under emulation, not for a quiet one.
constexpr milliseconds DEFAULT_WAIT{20000};

std::string program(const std::string &name);

// A fresh directory under /tmp (short, so socket paths fit), removed with its contents.
class temp_dir {
 public:
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::filesystem::path &path() const { return path_; }
  std::string file(const std::string &name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::string &path);
bool file_exists(const std::string &path);

// A program run in the background with its standard output and error in files. Killed when
// the object goes away while the process still runs.
class daemon_process {
 public:
  // stdin_fd, when given, becomes the program's standard input (else /dev/null).
  daemon_process(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
                 const temp_dir &dir, int stdin_fd = -1);
  ~daemon_process();
  daemon_process(const daemon_process &) = delete;
  daemon_process &operator=(const daemon_process &) = delete;

  pid_t pid() const { return pid_; }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }
  // Waits until standard output (or error) holds text; false after the wait.
  bool wait_for_out(const std::string &text, milliseconds wait = DEFAULT_WAIT) const;
  bool wait_for_err(const std::string &text, milliseconds wait = DEFAULT_WAIT) const;
  void send_signal(int signal) const;
  // The exit status (128 + signal when killed), or nullopt when it did not end in time (then
  // the process is killed).
  std::optional<int> wait_exit(milliseconds wait = DEFAULT_WAIT);
  bool running();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
  std::string out_path_;
  std::string err_path_;
};

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program to its end (killed after wait) with env added to the environment.
run_result run_program(const std::vector<std::string> &argv,
                       const std::map<std::string, std::string> &env = {},
                       milliseconds wait = DEFAULT_WAIT);

// The peer of the datagram backend: listens at a path, learns the interface's address from
// its first empty datagram, and exchanges one packet per datagram with it.
class sim_network {
 public:
  explicit sim_network(const std::string &path);
  ~sim_network();
  sim_network(const sim_network &) = delete;
  sim_network &operator=(const sim_network &) = delete;

  std::string backend() const { return "unixgram:" + path_; }
  // Waits for the interface's greeting; false after the wait.
  bool wait_for_interface(milliseconds wait = DEFAULT_WAIT);
  bool send(const bytes &packet);
  // Gathers the following packets into one announcement, until release.
  bool hold() { return send({}); }
  bool release() { return send({}); }
  std::optional<bytes> receive(milliseconds wait = DEFAULT_WAIT);

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<unsigned char> interface_address_;
};

// A client of the socket switch.
class switch_client {
 public:
  explicit switch_client(const std::string &socket_path);
  ~switch_client();
  switch_client(const switch_client &) = delete;
  switch_client &operator=(const switch_client &) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool send_frame(const bytes &frame);
  // Sends raw bytes as they are (a header of one's own, say).
  bool send_raw(const bytes &data);
  // The next whole frame, when one begins within the wait.
  std::optional<bytes> receive_frame(milliseconds wait = DEFAULT_WAIT);
  // True when the daemon ended the connection within the wait.
  bool wait_closed(milliseconds wait = DEFAULT_WAIT);
  void close_now();
  // Ends both directions at once; a send blocked on this client returns.
  void shutdown_now();

 private:
  bool read_exactly(unsigned char *buffer, size_t size, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
};

// An Ethernet frame of size bytes: broadcast destination, a source MAC ending in marker, and
// the marker repeated as payload.
bytes make_frame(size_t size, unsigned char marker);

// Waits until the predicate holds, checking every few milliseconds; false after the wait.
template <typename Predicate>
bool eventually(Predicate predicate, milliseconds wait = DEFAULT_WAIT) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

// Lines of text that contain needle, in order.
std::vector<std::string> lines_with(const std::string &text, const std::string &needle);

}  // namespace daemon_test
