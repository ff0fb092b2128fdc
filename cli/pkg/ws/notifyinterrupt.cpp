#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "lib/log/log.h"
#include "pkg/ws/notify.h"

namespace kivo::ws {

namespace {

// The write end of the signal pipe while an interception is active, or -1.
std::atomic<int> signalPipe{-1};

// The signal pipe lives as long as the process: a handler running on another thread may
// still write to it just after an interception ends, so it is never closed (and its number
// never handed to another file).
struct SelfPipe {
  int in = -1, out = -1;
};
const SelfPipe& processSignalPipe() {
  static const SelfPipe pipe = [] {
    SelfPipe p;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
      p.in = fds[0];
      p.out = fds[1];
    }
    return p;
  }();
  return pipe;
}

void drain(int fd) {
  char bytes[16];
  while (read(fd, bytes, sizeof bytes) > 0) {
  }
}

void onInterrupt(int) {
  const int saved = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) (void)!write(fd, "i", 1);
  errno = saved;
}

}  // namespace

Interrupts::Interrupts(const Context& ctx) : ctx_(ctx), signals_(ctx) {
  const SelfPipe& sig = processSignalPipe();
  if (sig.in < 0) return;
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return;
  wake_ = wake[0];
  drain(sig.in);  // a byte left by an interrupt at the end of an earlier interception
  struct sigaction action {}, previous {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  signalPipe = sig.out;
  sigaction(SIGINT, &action, &previous);

  // The callback alone owns the write end: the context reports its end before the
  // callbacks have run, so the watcher may be gone while the cancelling thread still
  // writes. The descriptor is closed when the callback is dropped after its run.
  auto wakeWrite = std::shared_ptr<const int>(new int(wake[1]), [](const int* fd) {
    ::close(*fd);
    delete fd;
  });
  ctx_.OnCancel([wakeWrite] { (void)!write(*wakeWrite, "w", 1); });
  companion_ = std::thread([this, in = sig.in, previous] {
    for (;;) {
      pollfd fds[2] = {{in, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) {
        drain(in);
        (void)signals_.TryPush(SIGINT);  // one may wait; more are dropped
      }
    }
    // The context has ended: interrupts take their earlier effect again.
    sigaction(SIGINT, &previous, nullptr);
    signalPipe = -1;
  });
}

Interrupts::~Interrupts() {
  if (companion_.joinable()) {
    ctx_.Wait();
    companion_.join();
  }
  if (wake_ >= 0) ::close(wake_);
}

std::unique_ptr<Interrupts> NotifyInterrupt(const Context& ctx) {
  return std::make_unique<Interrupts>(ctx);
}

void waitInterrupt(const Context& session) {
  Context ctx = session.WithCancel();
  std::unique_ptr<Interrupts> interrupts = NotifyInterrupt(ctx);
  log::Trace("intercepting interrupts");
  if (interrupts->Signals().Pop()) log::Debug("interrupt signal received");
  ctx.Cancel();
}

}  // namespace kivo::ws
