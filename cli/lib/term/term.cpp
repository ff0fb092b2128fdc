#include "term.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kivo::term {

static errors::Error SysError(const char* op) {
  return errors::New(std::string(op) + ": " + errors::SystemText(errno));
}

bool IsTerminal(int fd) {
  struct termios t;
  return fd >= 0 && tcgetattr(fd, &t) == 0;
}

errors::Result<Size> GetDimensions(int fd) {
  struct winsize ws {};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return SysError("get terminal size");
  return Size{ws.ws_col, ws.ws_row};
}

bool HasData(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode));
}

bool IsCharDevice(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

namespace {

// While a terminal is raw, the signals that end a program (all but SIGINT, which raw mode
// turns into an input character, and SIGKILL, which cannot be caught) first put its settings
// back, so that the shell is not left without echo and line editing.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kEndSignalCount = sizeof kEndSignals / sizeof kEndSignals[0];

std::mutex guardMu;               // MakeRaw and Restore
std::atomic<int> guardedFd{-1};   // the raw terminal, or -1
struct termios guardedSettings;   // its settings before; written while guardedFd is -1
struct sigaction previousActions[kEndSignalCount];
bool installed[kEndSignalCount];  // a signal that was ignored stays ignored

void onEndSignal(int sig) {
  const int saved = errno;
  const int fd = guardedFd.load();
  if (fd >= 0) tcsetattr(fd, TCSANOW, &guardedSettings);
  // Then the signal's earlier handling, by default the end with the signal's status: the
  // signal is blocked while this handler runs, so it takes effect as the handler returns.
  for (std::size_t i = 0; i < kEndSignalCount; ++i) {
    if (kEndSignals[i] == sig) sigaction(sig, &previousActions[i], nullptr);
  }
  raise(sig);
  errno = saved;
}

void guard(int fd, const struct termios& settings) {
  std::lock_guard<std::mutex> lock(guardMu);
  if (guardedFd.load() >= 0) return;  // one raw terminal at a time
  guardedSettings = settings;
  guardedFd = fd;
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < kEndSignalCount; ++i) {
    installed[i] = false;
    if (sigaction(kEndSignals[i], nullptr, &previousActions[i]) != 0) continue;
    if (previousActions[i].sa_handler == SIG_IGN) continue;
    installed[i] = sigaction(kEndSignals[i], &action, nullptr) == 0;
  }
}

void unguard(int fd) {
  std::lock_guard<std::mutex> lock(guardMu);
  if (guardedFd.load() != fd) return;
  for (std::size_t i = 0; i < kEndSignalCount; ++i) {
    if (installed[i]) sigaction(kEndSignals[i], &previousActions[i], nullptr);
    installed[i] = false;
  }
  guardedFd = -1;
}

}  // namespace

errors::Result<RawMode> RawMode::MakeRaw(int fd) {
  RawMode mode;
  if (tcgetattr(fd, &mode.saved_) != 0) return SysError("get console mode");
  struct termios raw = mode.saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  guard(fd, mode.saved_);
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    errors::Error err = SysError("set console mode");
    unguard(fd);
    return err;
  }
  mode.fd_ = fd;
  return mode;
}

errors::Error RawMode::Restore() {
  if (fd_ < 0) return {};
  errors::Error err;
  if (tcsetattr(fd_, TCSANOW, &saved_) != 0) err = SysError("restore console mode");
  unguard(fd_);
  return err;
}

}  // namespace kivo::term
