// Console operations on operating-system descriptors.
#pragma once

#include <termios.h>

#include "lib/errors/errors.h"

namespace kivo::term {

// True when fd is a terminal (its settings can be read).
bool IsTerminal(int fd);

struct Size {
  int width = 0;
  int height = 0;
};
// The terminal size behind fd.
errors::Result<Size> GetDimensions(int fd);

// True when fd is input that another program or a file gives: a pipe, or a regular file
// redirected into the program. A terminal, /dev/null and other devices are not.
bool HasData(int fd);

// True when fd is a character device (a console).
bool IsCharDevice(int fd);

// Raw mode: signal generation, line input and echo switched off. Restore puts back the
// settings saved by MakeRaw; it may run more than once. Until then SIGTERM, SIGHUP and
// SIGQUIT put the settings back before they take their usual effect.
class RawMode {
 public:
  static errors::Result<RawMode> MakeRaw(int fd);
  RawMode() = default;
  errors::Error Restore();

 private:
  int fd_ = -1;
  struct termios saved_{};
};

}  // namespace kivo::term
