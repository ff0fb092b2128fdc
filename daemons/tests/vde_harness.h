// A real vde_switch in a temporary folder, and plugs on it, for the relay's tests.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "daemon_harness.h"

struct vdeconn;

namespace daemon_test {

// libvdeplug loads its modules with RTLD_DEEPBIND, which the sanitizer runtime refuses: neither
// ferrywire nor a test plug can open a port in a sanitized build.
#ifdef DAEMON_TESTS_SANITIZED
constexpr bool VDE_USABLE = false;
#else
constexpr bool VDE_USABLE = true;
#endif
#define SKIP_WITHOUT_VDE()                                                                   \
  if (!daemon_test::VDE_USABLE) GTEST_SKIP() << "libvdeplug's RTLD_DEEPBIND modules cannot " \
                                                "load under the sanitizer runtime"

// vde_switch in the foreground with its control folder in dir; stopped by its pid. Its standard
// input is a pipe held by the test, so that it ends by itself if the test dies.
class vde_switch_process {
 public:
  vde_switch_process(const temp_dir &dir, bool hub = false);
  ~vde_switch_process();
  vde_switch_process(const vde_switch_process &) = delete;
  vde_switch_process &operator=(const vde_switch_process &) = delete;

  bool started() const { return started_; }
  const std::string &path() const { return path_; }

 private:
  bool started_ = false;
  std::string path_;
  int stdin_write_ = -1;
  std::unique_ptr<daemon_process> process_;
};

// One port opened with libvdeplug on a switch (or any URL the library takes).
class vde_plug {
 public:
  explicit vde_plug(const std::string &url);
  ~vde_plug();
  vde_plug(const vde_plug &) = delete;
  vde_plug &operator=(const vde_plug &) = delete;

  bool opened() const { return conn_ != nullptr; }
  bool send(const bytes &frame);
  std::optional<bytes> receive(milliseconds wait = DEFAULT_WAIT);

 private:
  vdeconn *conn_ = nullptr;
};

}  // namespace daemon_test
