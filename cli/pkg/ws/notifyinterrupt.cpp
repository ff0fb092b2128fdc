#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "lib/log/log.h"
#include "pkg/ws/notify.h"

namespace kivo::ws {

namespace {

// The write end of the active interception's signal pipe, or -1.
std::atomic<int> signalPipe{-1};

void onInterrupt(int) {
  const int saved = errno;
  const int fd = signalPipe.load();
  if (fd >= 0) (void)!write(fd, "i", 1);
  errno = saved;
}

}  // namespace

Interrupts::Interrupts(const Context& ctx) : ctx_(ctx), signals_(ctx) {
  int sig[2];
  if (pipe2(sig, O_CLOEXEC | O_NONBLOCK) != 0) return;
  if (pipe2(wake_, O_CLOEXEC) != 0) {
    ::close(sig[0]);
    ::close(sig[1]);
    return;
  }
  struct sigaction action {}, previous {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  signalPipe = sig[1];
  sigaction(SIGINT, &action, &previous);

  const int wakeWrite = wake_[1];
  ctx_.OnCancel([wakeWrite] { (void)!write(wakeWrite, "w", 1); });
  companion_ = std::thread([this, in = sig[0], out = sig[1], previous] {
    for (;;) {
      pollfd fds[2] = {{in, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0) break;
      if (fds[0].revents != 0) {
        char drain[16];
        while (read(in, drain, sizeof drain) > 0) {
        }
        (void)signals_.TryPush(SIGINT);  // one may wait; more are dropped
      }
    }
    // The context has ended: interrupts take their earlier effect again.
    sigaction(SIGINT, &previous, nullptr);
    signalPipe = -1;
    ::close(in);
    ::close(out);
  });
}

Interrupts::~Interrupts() {
  if (companion_.joinable()) {
    ctx_.Wait();
    companion_.join();
  }
  for (int fd : wake_) {
    if (fd >= 0) ::close(fd);
  }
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
