/*
 * Starts programs as child processes and plays the peers they talk to over Unix sockets. A child's
 * output goes to files, and waiting for a text means reading the file again until it appears.
 * daemon_process collects the exit status once and remembers it, since the process id may be
 * reused afterwards. sim_network must receive the interface's empty greeting before it can send,
 * because the reply address comes with it. switch_client speaks a byte stream in which a four-byte
 * length precedes each frame.
 */
#include "daemon_harness.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char **environ;

namespace daemon_test {

namespace {

// The pointers lead into the given strings, which must outlive the result and stay unchanged. The
// closing null is how execve finds the end of the list.
std::vector<char *> c_strings(std::vector<std::string> &texts) {
  std::vector<char *> pointers;
  for (std::string &text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Inherited entries whose name is in env are left out before the new ones are added, so the child
// sees one value for such a name.
std::vector<std::string> environment_with(const std::map<std::string, std::string> &env) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; entry++) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (env.count(name) == 0) entries.push_back(text);
  }
  for (const auto &[name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

pid_t spawn(const std::vector<std::string> &argv, const std::map<std::string, std::string> &env,
            const std::string &out_path, const std::string &err_path, int stdin_fd = -1) {
  // Everything that allocates is prepared before the fork. If the test process has other threads,
  // one may hold the allocator's lock at the fork, and an allocation in the child could then block
  // forever.
  std::vector<std::string> args = argv;
  std::vector<std::string> envs = environment_with(env);
  std::vector<char *> c_args = c_strings(args);
  std::vector<char *> c_envs = c_strings(envs);
  pid_t pid = fork();
  if (pid != 0) return pid;
  // A test process that dies takes its children with it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  int in = stdin_fd >= 0 ? stdin_fd : open("/dev/null", O_RDONLY);
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // 126 tells a failed setup from the 127 of a failed exec. _exit skips exit handlers and does not
  // flush output buffers copied from the parent.
  if (in < 0 || out < 0 || err < 0) _exit(126);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  // The test process may block signals in some threads; the child starts clean.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  // An ignored signal stays ignored across exec, so a test process that ignores SIGPIPE would
  // otherwise change how the daemon behaves.
  signal(SIGPIPE, SIG_DFL);
  execve(c_args[0], c_args.data(), c_envs.data());
  _exit(127);
}

// Folds both ways of ending into one number, as shells do: exit(1) gives 1, death by SIGKILL (9)
// gives 137.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool wait_for_text(const std::string &path, const std::string &text, milliseconds wait) {
  return eventually([&] { return read_file(path).find(text) != std::string::npos; }, wait);
}

// Copying at most one byte less than the field into a zeroed struct keeps the terminating null. A
// longer path is cut, so socket paths have to be short.
sockaddr_un unix_address(const std::string &path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Never returns a negative number, which poll would take as a wait without end. Past the deadline
// it gives 0, a single check that does not block.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::string program(const std::string &name) { return std::string(KIVO_BIN_DIR) + "/" + name; }

temp_dir::temp_dir() {
  // mkdtemp replaces the six X characters in place, so this has to be a writable array.
  char pattern[] = "/tmp/dmn.XXXXXX";
  char *made = mkdtemp(pattern);
  if (made == nullptr) abort();
  path_ = made;
}

temp_dir::~temp_dir() {
  // The overload with an error code reports failures without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as empty, so waits may begin before the child has created its
// output file.
std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool file_exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

daemon_process::daemon_process(const std::vector<std::string> &argv,
                               const std::map<std::string, std::string> &env, const temp_dir &dir,
                               int stdin_fd) {
  // The counter gives each process its own file names, such as proc0.out and proc1.out, even when
  // several share a directory. It is a plain int, so objects must not be constructed from several
  // threads at once.
  static int sequence = 0;
  std::string stem = dir.file("proc" + std::to_string(sequence++));
  out_path_ = stem + ".out";
  err_path_ = stem + ".err";
  pid_ = spawn(argv, env, out_path_, err_path_, stdin_fd);
}

daemon_process::~daemon_process() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    // Waiting after the kill leaves no zombie and makes sure the process is gone before its
    // directory is removed.
    waitpid(pid_, nullptr, 0);
  }
}

bool daemon_process::wait_for_out(const std::string &text, milliseconds wait) const {
  return wait_for_text(out_path_, text, wait);
}

bool daemon_process::wait_for_err(const std::string &text, milliseconds wait) const {
  return wait_for_text(err_path_, text, wait);
}

void daemon_process::send_signal(int signal) const {
  if (!reaped_) kill(pid_, signal);
}

bool daemon_process::running() {
  if (reaped_) return false;
  int status = 0;
  // With WNOHANG the call gives 0 while the child runs. The status can be collected only once, so
  // it is stored for wait_exit.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped_ = true;
    status_ = decode_status(status);
    return false;
  }
  return true;
}

// Polls through running, which does the reaping. On a timeout the process is killed and reaped
// here, and status_ keeps its initial -1.
std::optional<int> daemon_process::wait_exit(milliseconds wait) {
  if (eventually([this] { return !running(); }, wait)) return status_;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  reaped_ = true;
  return std::nullopt;
}

run_result run_program(const std::vector<std::string> &argv,
                       const std::map<std::string, std::string> &env, milliseconds wait) {
  temp_dir dir;
  daemon_process process(argv, env, dir);
  run_result result;
  result.status = process.wait_exit(wait).value_or(-1);
  result.out = process.out();
  result.err = process.err();
  return result;
}

sim_network::sim_network(const std::string &path) : path_(path) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(path);
  // Asks for 4 MiB each way so that bursts of packets can queue up; the kernel may grant less.
  int buffer = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

sim_network::~sim_network() {
  if (fd_ >= 0) close(fd_);
  // Closing a bound Unix socket does not remove its file.
  unlink(path_.c_str());
}

bool sim_network::wait_for_interface(milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (fd_ >= 0) {
    pollfd watched = {fd_, POLLIN, 0};
    if (poll(&watched, 1, remaining_ms(deadline)) <= 0) return false;
    // One byte is enough to tell an empty datagram from a packet. Packets that arrive before the
    // greeting are dropped by this loop.
    unsigned char scratch[1];
    sockaddr_un from = {};
    socklen_t length = sizeof from;
    ssize_t n = recvfrom(fd_, scratch, sizeof scratch, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr *>(&from), &length);
    if (n == 0) {
      auto *raw = reinterpret_cast<unsigned char *>(&from);
      // Keeps as many bytes as the kernel reported, because sendto needs the address with its true
      // length.
      interface_address_.assign(raw, raw + length);
      return true;
    }
  }
  return false;
}

// An empty packet is valid and goes out as an empty datagram, which hold and release rely on.
bool sim_network::send(const bytes &packet) {
  if (interface_address_.empty()) return false;
  ssize_t n = sendto(fd_, packet.data(), packet.size(), 0,
                     reinterpret_cast<const sockaddr *>(interface_address_.data()),
                     static_cast<socklen_t>(interface_address_.size()));
  return n == static_cast<ssize_t>(packet.size());
}

std::optional<bytes> sim_network::receive(milliseconds wait) {
  pollfd watched = {fd_, POLLIN, 0};
  if (poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  // The peek tells the datagram's size, so that a busy drain does not clear a large buffer
  // for every small packet.
  ssize_t size = recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  if (size < 0) return std::nullopt;
  bytes packet(static_cast<size_t>(size));
  // This takes the datagram off the queue, even one of size 0, which is returned as an empty
  // packet and not as nullopt.
  ssize_t n = recv(fd_, packet.data(), packet.size(), MSG_DONTWAIT);
  if (n < 0) return std::nullopt;
  packet.resize(static_cast<size_t>(n));
  return packet;
}

switch_client::switch_client(const std::string &socket_path) {
  fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address = unix_address(socket_path);
  // Tries once only, so the daemon must already be listening; connected tells the outcome.
  if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

switch_client::~switch_client() { close_now(); }

void switch_client::close_now() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void switch_client::shutdown_now() {
  // The descriptor stays open, so its number cannot be reused while another thread is still
  // blocked on it.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

bool switch_client::send_raw(const bytes &data) {
  size_t done = 0;
  while (done < data.size()) {
    // A stream socket may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool switch_client::send_frame(const bytes &frame) {
  // The length goes out with its highest byte first: 1514 is 0x05ea and becomes 00 00 05 ea.
  bytes data = {static_cast<unsigned char>(frame.size() >> 24),
                static_cast<unsigned char>(frame.size() >> 16),
                static_cast<unsigned char>(frame.size() >> 8),
                static_cast<unsigned char>(frame.size())};
  data.insert(data.end(), frame.begin(), frame.end());
  return send_raw(data);
}

// The deadline covers the whole read, not each piece. A closed connection or a timeout gives
// false, and bytes already taken are lost.
bool switch_client::read_exactly(unsigned char *buffer, size_t size,
                                 std::chrono::steady_clock::time_point deadline) {
  size_t done = 0;
  while (done < size) {
    pollfd watched = {fd_, POLLIN, 0};
    if (poll(&watched, 1, remaining_ms(deadline)) <= 0) return false;
    ssize_t n = recv(fd_, buffer + done, size - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::optional<bytes> switch_client::receive_frame(milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  unsigned char header[4];
  if (!read_exactly(header, sizeof header, deadline)) return std::nullopt;
  // Reverses send_frame. The casts come before the shifts because a first byte of 0x80 or more
  // would overflow a 32-bit int.
  size_t size = static_cast<size_t>(header[0]) << 24 | static_cast<size_t>(header[1]) << 16 |
                static_cast<size_t>(header[2]) << 8 | header[3];
  // The wait is for a frame to begin. Once its header is taken the rest must be read too, or
  // the next call would take frame bytes for a header; the daemon writes frames whole.
  bytes frame(size);
  auto rest = std::max(deadline, std::chrono::steady_clock::now() + DEFAULT_WAIT);
  if (!read_exactly(frame.data(), size, rest)) return std::nullopt;
  return frame;
}

bool switch_client::wait_closed(milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    pollfd watched = {fd_, POLLIN, 0};
    if (poll(&watched, 1, remaining_ms(deadline)) <= 0) return false;
    unsigned char scratch[4096];
    ssize_t n = recv(fd_, scratch, sizeof scratch, 0);
    // An error such as a reset counts as closed too. Data still arriving is read and thrown away
    // to reach the end of the stream.
    if (n <= 0) return true;
  }
}

bytes make_frame(size_t size, unsigned char marker) {
  bytes frame(size, marker);
  // Both loops check the size, so short frames work: with size 8 the result is six ff bytes, then
  // 02 00.
  for (size_t i = 0; i < 6 && i < size; i++) frame[i] = 0xff;
  const unsigned char source[6] = {0x02, 0x00, 0x00, 0x00, 0x00, marker};
  for (size_t i = 0; i < 6 && 6 + i < size; i++) frame[6 + i] = source[i];
  return frame;
}

std::vector<std::string> lines_with(const std::string &text, const std::string &needle) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

}  // namespace daemon_test
