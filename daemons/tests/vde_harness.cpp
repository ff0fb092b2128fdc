/*
 * Runs a vde_switch as a child process and opens ports on it through libvdeplug, so that tests can
 * put frames in and take them out. A test waits for started() before it opens a plug on path(),
 * and checks opened() before it sends or receives.
 */
#include "vde_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <signal.h>

extern "C" {
#include <libvdeplug.h>
}

namespace daemon_test {

vde_switch_process::vde_switch_process(const temp_dir &dir, bool hub) : path_(dir.file("switch")) {
  int input[2];
  if (pipe2(input, O_CLOEXEC) != 0) return;
  stdin_write_ = input[1];
  std::vector<std::string> argv = {"/usr/bin/vde_switch", "--sock", path_};
  if (hub) argv.push_back("--hub");
  process_ = std::make_unique<daemon_process>(argv, std::map<std::string, std::string>{}, dir, input[0]);
  close(input[0]);
  // The switch is ready for plugs once its control socket exists in the folder.
  started_ = eventually([&] { return file_exists(path_ + "/ctl"); });
}

vde_switch_process::~vde_switch_process() {
  if (process_ != nullptr) {
    process_->send_signal(SIGTERM);
    process_->wait_exit();
  }
  if (stdin_write_ >= 0) close(stdin_write_);
}

vde_plug::vde_plug(const std::string &url) {
  // vde_open takes a non-const char pointer, so it gets a copy.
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
  // 131072 bytes, twice the largest frame the tests send.
  bytes frame(1 << 17);
  ssize_t n = vde_recv(conn_, frame.data(), frame.size(), 0);
  if (n < 0) return std::nullopt;
  frame.resize(static_cast<size_t>(n));
  return frame;
}

}  // namespace daemon_test
