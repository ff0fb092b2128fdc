#include "appsim/session/program.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace appsim::session {

namespace {

void parentEnd(int fd) {
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Everything the child needs, made before fork: between fork and exec the child of a
// threaded server may only make plain system calls.
struct Prepared {
  std::string cwd;
  std::vector<std::string> argStrings, envStrings;
  std::vector<char*> argv, envp;
  std::string chdirFailure, execFailure;

  explicit Prepared(const Launch& launch) : cwd(launch.cwd) {
    argStrings.push_back(launch.program);
    argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
    for (const auto& [k, v] : launch.env) envStrings.push_back(k + "=" + v);
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    chdirFailure = "appsim: chdir " + cwd + ": ";
    execFailure = "appsim: exec " + launch.program + ": ";
  }
};

[[noreturn]] void fail(const std::string& prefix, int err) {
  const char* text = strerror(err);
  (void)!write(2, prefix.data(), prefix.size());
  (void)!write(2, text, strlen(text));
  (void)!write(2, "\n", 1);
  _exit(127);
}

[[noreturn]] void execute(const Prepared& p) {
  signal(SIGPIPE, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  if (!p.cwd.empty() && chdir(p.cwd.c_str()) != 0) fail(p.chdirFailure, errno);
  // Looked up in our own PATH, not the program's environment.
  execvpe(p.argv[0], p.argv.data(), p.envp.data());
  fail(p.execFailure, errno);
}

}  // namespace

Started Start(const Launch& launch) {
  const Prepared prepared(launch);
  Started s;
  if (launch.tty) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(launch.cols > 0 ? launch.cols : 80);
    ws.ws_row = static_cast<unsigned short>(launch.rows > 0 ? launch.rows : 24);
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) {
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(slave, 2);
      if (slave > 2) close(slave);
      close(master);
      execute(prepared);
    }
    close(slave);
    parentEnd(master);
    s.pid = pid;
    s.terminal = master;
    return s;
  }

  int in[2] = {-1, -1}, out[2], err[2];
  if ((launch.input && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();
    const int stdinFd = launch.input ? in[0] : open("/dev/null", O_RDONLY);
    dup2(stdinFd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd > 2) close(fd);
    }
    execute(prepared);
  }
  close(out[1]);
  close(err[1]);
  if (launch.input) {
    close(in[0]);
    parentEnd(in[1]);
    s.input = in[1];
  }
  parentEnd(out[0]);
  parentEnd(err[0]);
  s.pid = pid;
  s.output = out[0];
  s.errorOutput = err[0];
  return s;
}

void Resize(int terminal, int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(terminal, TIOCSWINSZ, &ws);
}

char EndOfInput(int terminal) {
  struct termios t;
  if (tcgetattr(terminal, &t) != 0) return '\x04';
  return static_cast<char>(t.c_cc[VEOF]);
}

void Kill(int pid) {
  if (pid > 0) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
  }
}

int Wait(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace appsim::session
