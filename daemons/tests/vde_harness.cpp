#include "vde_harness.h"

#include <poll.h>
#include <signal.h>

extern "C" {
#include <libvdeplug.h>
}

namespace daemon_test {

vde_switch_process::vde_switch_process(const temp_dir &dir, bool hub) : path_(dir.file("switch")) {
  std::string pidfile = dir.file("switch.pid");
  std::vector<std::string> argv = {"/usr/bin/vde_switch", "--sock", path_, "--daemon",
                                   "--pidfile", pidfile};
  if (hub) argv.push_back("--hub");
  run_result result = run_program(argv);
  if (result.status != 0) return;
  if (!eventually([&] { return !read_file(pidfile).empty() && file_exists(path_ + "/ctl"); })) return;
  pid_ = static_cast<pid_t>(std::stol(read_file(pidfile)));
}

vde_switch_process::~vde_switch_process() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!eventually([this] { return kill(pid_, 0) != 0; })) kill(pid_, SIGKILL);
}

vde_plug::vde_plug(const std::string &url) {
  std::string writable_url = url;
  char description[] = "daemon-test";
  struct vde_open_args args = {0, nullptr, 0770};
  conn_ = vde_open(writable_url.data(), description, &args);
}

vde_plug::~vde_plug() {
  if (conn_ != nullptr) vde_close(conn_);
}

bool vde_plug::send(const bytes &frame) {
  return vde_send(conn_, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size());
}

std::optional<bytes> vde_plug::receive(milliseconds wait) {
  pollfd watched = {vde_datafd(conn_), POLLIN, 0};
  if (poll(&watched, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  bytes frame(1 << 17);
  ssize_t n = vde_recv(conn_, frame.data(), frame.size(), 0);
  if (n < 0) return std::nullopt;
  frame.resize(static_cast<size_t>(n));
  return frame;
}

}  // namespace daemon_test
