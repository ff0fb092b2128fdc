#include "cmd/descriptors.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace kivo::cmd {

namespace {

StandardDescriptors found;

bool IsClosed(int fd) { return fcntl(fd, F_GETFD) == -1 && errno == EBADF; }

// Puts /dev/null on fd; children inherit it like any standard stream.
void OpenNullOn(int fd) {
  int opened = open("/dev/null", O_RDWR);
  if (opened < 0 || opened == fd) return;
  dup2(opened, fd);
  close(opened);
}

}  // namespace

void OpenClosedStandardDescriptors() {
  bool* closed[] = {&found.inClosed, &found.outClosed, &found.errClosed};
  for (int fd = 0; fd <= 2; ++fd) {
    *closed[fd] = IsClosed(fd);
    if (*closed[fd]) OpenNullOn(fd);
  }
}

const StandardDescriptors& StandardDescriptorsAtStart() { return found; }

}  // namespace kivo::cmd
