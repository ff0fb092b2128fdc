/*
 * Starts a child process on a pseudo-terminal or on pipes, and resizes, kills and reaps it. Start
 * builds all strings and pointer arrays first, forks, and lets the child wire up its descriptors
 * and exec, while the parent keeps only its own ends. The pid it returns is meant for Kill and
 * Wait; Wait reaps the child, so the pid must not be used afterwards.
 */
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
    // Pointers are taken only once the string vectors are complete, since growing a vector moves
    // its strings. For the same reason a Prepared must stay where it was built: short strings hold
    // their characters inside the object.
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
  // _exit skips the exit handlers and stdio buffers copied from the parent.
  _exit(127);
}

[[noreturn]] void execute(const Prepared& p) {
  // An ignored signal stays ignored across exec, so both are put back to their defaults for the
  // program.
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
  int child[3];  // the child's standard input, output and error
  if (launch.tty) {
    struct winsize ws {};
    ws.ws_col = static_cast<unsigned short>(launch.cols > 0 ? launch.cols : 80);
    ws.ws_row = static_cast<unsigned short>(launch.rows > 0 ? launch.rows : 24);
    int slave = -1;
    if (openpty(&s.terminal, &slave, nullptr, nullptr, &ws) != 0) {
      throw std::runtime_error(std::string("openpty: ") + std::strerror(errno));
    }
    fcntl(s.terminal, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    child[0] = child[1] = child[2] = slave;
  } else {
    int in[2] = {-1, -1}, out[2], err[2];
    if ((launch.input && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
        pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    child[0] = in[0];  // -1 without input
    child[1] = out[1];
    child[2] = err[1];
    s.input = in[1];
    s.output = out[0];
    s.errorOutput = err[0];
  }
  s.pid = fork();
  if (s.pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (s.pid == 0) {
    // Makes the child leader of a new session and process group. TIOCSCTTY needs a session leader,
    // and Kill reaches the program's own children through that group.
    setsid();
    if (launch.tty) ioctl(child[0], TIOCSCTTY, 0);
    if (child[0] < 0) child[0] = open("/dev/null", O_RDONLY);  // no input: an empty one
    // Every other descriptor closes on exec.
    for (int fd = 0; fd < 3; ++fd) dup2(child[fd], fd);
    execute(prepared);
  }
  // The parent must give up the child's ends, or its reads would never see the end of output. On a
  // terminal all three are one descriptor, closed once here.
  if (child[0] >= 0) close(child[0]);
  if (!launch.tty) {
    close(child[1]);
    close(child[2]);
  }
  for (int fd : {s.terminal, s.input, s.output, s.errorOutput}) {
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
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
  // The guard matters: with the default pid of -1 the second call would signal every process we
  // may signal. That second call also covers a child that has not reached setsid yet and has no
  // group of its own.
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
  // A program ended by SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 127;
}

}  // namespace appsim::session
