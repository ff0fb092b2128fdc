#include "term.h"

#include <cerrno>
#include <cstring>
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
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool IsCharDevice(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 && S_ISCHR(st.st_mode);
}

errors::Result<RawMode> RawMode::MakeRaw(int fd) {
  RawMode mode;
  if (tcgetattr(fd, &mode.saved_) != 0) return SysError("get console mode");
  struct termios raw = mode.saved_;
  raw.c_lflag &= ~static_cast<tcflag_t>(ISIG | ICANON | ECHO);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) return SysError("set console mode");
  mode.fd_ = fd;
  return mode;
}

errors::Error RawMode::Restore() {
  if (fd_ < 0) return {};
  if (tcsetattr(fd_, TCSANOW, &saved_) != 0) return SysError("restore console mode");
  return {};
}

}  // namespace kivo::term
