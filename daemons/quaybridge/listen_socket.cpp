#include "quaybridge/listen_socket.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/daemon.h"

namespace {

// The largest socket path, with its terminating zero, that every system takes.
constexpr size_t SOCKET_PATH_LIMIT = 104;

// Whether a daemon accepts connections on the socket at path. A full backlog still means that
// one listens there.
bool instance_answers(const char *path) {
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return false;
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path);
  bool answered = connect(probe, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0 ||
                  errno == EAGAIN || errno == EINPROGRESS;
  close(probe);
  return answered;
}

// Makes room for the socket at path: removes a socket that nobody answers on any more, the
// leftover of an earlier run. A running instance's socket and a file of any other kind stay;
// then it reports and answers false.
bool clear_socket_path(const char *path) {
  struct stat info = {};
  if (lstat(path, &info) != 0) {
    if (errno == ENOENT) return true;
    report_errno("lstat");
    return false;
  }
  if (!S_ISSOCK(info.st_mode)) {
    fprintf(stderr, "the socket path \"%s\" is taken by a file that is not a socket\n", path);
    errno = EEXIST;
    return false;
  }
  if (instance_answers(path)) {
    fprintf(stderr, "the socket path \"%s\" is in use by a running instance\n", path);
    errno = EADDRINUSE;
    return false;
  }
  unlink(path);  // a failure shows in the bind that follows
  return true;
}

}  // namespace

int socket_bindlisten(const char *path, const char *group) {
  debug_printf("DEBUG| Opening socket \"%s\" (for UNIX group \"%s\")\n", path, group);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report_errno("socket");
    return -1;
  }
  auto fail = [fd] {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  };
  if (strlen(path) + 1 > SOCKET_PATH_LIMIT) {
    fprintf(stderr, "the socket path is too long\n");
    errno = ENAMETOOLONG;  // for the report that follows
    return fail();
  }
  if (!clear_socket_path(path)) return fail();
  struct sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, path);
  if (bind(fd, reinterpret_cast<struct sockaddr *>(&address), sizeof address) != 0) {
    report_errno("bind");
    return fail();
  }
  // The system's usual backlog: a burst of clients connecting at once is not refused.
  if (listen(fd, SOMAXCONN) != 0) {
    report_errno("listen");
    return fail();
  }
  errno = 0;
  struct group *found = getgrnam(group);
  if (found == nullptr) {
    if (errno != 0) {
      report_errno("getgrnam");
    } else {
      fprintf(stderr, "unknown group name \"%s\"\n", group);
      errno = EINVAL;  // the lookup found nothing, which sets no error number
    }
    return fail();
  }
  if (chown(path, static_cast<uid_t>(-1), found->gr_gid) != 0) {
    report_errno("chown");
    return fail();
  }
  if (chmod(path, 0770) != 0) {
    report_errno("chmod");
    return fail();
  }
  return fd;
}
