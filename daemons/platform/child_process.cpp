/*
 * Runs other programs by fork and exec, either to their end with input and output piped, or in the
 * background. Both ways build the argument array before the fork and finish in exec_child, which
 * sets up the process and replaces it. An exec that fails can only show as exit status 127, which
 * run_tool interprets together with the output. A background child has to be passed to wait_child
 * to be reaped.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

// Used only when PATH is unset; a PATH that is set but empty yields no folders, so nothing is
// found.
constexpr const char *SYSTEM_PATH = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The pointers borrow the strings of argv, which must stay alive and unchanged until the exec. The
// closing null is what execv needs to find the end.
std::vector<char *> pointers(const std::vector<std::string> &argv) {
  std::vector<char *> list;
  for (const std::string &word : argv) list.push_back(const_cast<char *>(word.c_str()));
  list.push_back(nullptr);
  return list;
}

// Exit status 3 stays 3; death by SIGTERM (15) becomes 143.
int decoded(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// In the child between fork and exec: only async-signal-safe calls. Descriptors 0..2 are in
// place; everything above them is closed, the signal mask is cleared.
[[noreturn]] void exec_child(char *const *argv, bool die_with_parent, pid_t parent) {
  if (die_with_parent) {
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Checked after prctl: a parent that died before the request was in place would never trigger
    // the signal.
    if (getppid() != parent) _exit(127);  // the parent is already gone
  }
  syscall(SYS_close_range, 3U, ~0U, 0U);
  // Mask and ignored signals survive exec, so without these resets the program would inherit the
  // caller's blocked signals and an ignored SIGPIPE.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  execv(argv[0], argv);
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or be written twice.
  _exit(127);
}

}  // namespace

std::string find_program(const std::string &name) {
  const char *path = getenv("PATH");
  std::stringstream folders(path != nullptr ? path : SYSTEM_PATH);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

tool_result run_tool(const std::vector<std::string> &argv, const std::string &input) {
  tool_result result;
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return result;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return result;
  }
  std::vector<char *> args = pointers(argv);
  pid_t pid = fork();
  if (pid == 0) {
    // The copies made by dup2 lack close-on-exec, so they survive the exec while the original pipe
    // ends do not.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(out[1], 2);
    exec_child(args.data(), false, 0);
  }
  int saved = errno;
  close(in[0]);
  // While the parent held this write end open, the read below would never see the end of the
  // output.
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    errno = saved;
    return result;
  }
  // Feed the input and gather the output together, so that neither side can fill a pipe and
  // wait for the other.
  size_t sent = 0;
  int writer = in[1];
  if (input.empty()) {
    close(writer);
    writer = -1;
  }
  char buffer[4096];
  for (;;) {
    struct pollfd watched[2] = {{out[0], POLLIN, 0}, {writer, POLLOUT, 0}};
    if (poll(watched, writer >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (writer >= 0 && watched[1].revents != 0) {
      ssize_t n = write(writer, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<size_t>(n);
      if (n < 0 || sent == input.size()) {
        close(writer);
        writer = -1;
      }
    }
    if (watched[0].revents != 0) {
      ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      result.output.append(buffer, static_cast<size_t>(n));
    }
  }
  if (writer >= 0) close(writer);
  close(out[0]);
  result.ran = true;
  result.status = wait_child(pid);
  // A silent 127 is taken as a failed exec; with any output it counts as the program's own status.
  if (result.status == 127 && result.output.empty()) result.ran = false;
  return result;
}

pid_t spawn_child(const std::vector<std::string> &argv) {
  int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null < 0) return -1;
  std::vector<char *> args = pointers(argv);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(null, 0);
    exec_child(args.data(), true, parent);
  }
  // close may change errno, and the caller needs the one from fork.
  int saved = errno;
  close(null);
  errno = saved;
  return pid;
}

int wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return decoded(status);
}
