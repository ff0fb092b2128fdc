/*
 * Starts a program with fork and execve, feeds its standard input and collects its two output
 * streams through pipes in one poll loop, then turns the way it ended into a single number.
 * ChildEnvironment prepares the variables before the fork, Run does the work, and RunKivo is Run
 * with kivo's path, endpoint, plugin root and time limit filled in. TempDir supplies scratch
 * directories that last as long as the object.
 */
#include "harness.h"
#include "temp_base.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace harness {

std::string Bin(const std::string& name) { return std::string(KIVO_BIN_DIR) + "/" + name; }

std::vector<std::string> ChildEnvironment(const RunOptions& options) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    auto eq = entry.find('=');
    // kivo's own settings come from the test alone, never from whoever runs the tests.
    if (eq != std::string::npos && !entry.starts_with("KIVO_CLI")) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // The order decides conflicts: a name that is both in unset and in env ends up set, because env
  // is applied last.
  for (const auto& name : options.unset) vars.erase(name);
  for (const auto& [k, v] : options.env) vars[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options) {
  RunResult result;
  int inPipe[2], outPipe[2], errPipe[2];
  // dup2 clears O_CLOEXEC on its copies, so the program started keeps just descriptors 0, 1 and 2.
  // If it also inherited the write end of its own input pipe, it would never see end of file
  // there.
  if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> envStrings = ChildEnvironment(options);
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    if (options.input) {
      dup2(inPipe[0], 0);
    } else {
      int devnull = open("/dev/null", O_RDONLY);
      dup2(devnull, 0);
    }
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    if (options.outReaderGone) {
      int gone[2];
      if (pipe(gone) != 0) _exit(126);
      close(gone[0]);
      dup2(gone[1], 1);
      close(gone[1]);
    }
    // The harness ignores SIGPIPE for itself (below); the child chooses for itself.
    signal(SIGPIPE, options.sigpipeIgnored ? SIG_IGN : SIG_DFL);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Comes after the redirections, since open and dup2 could otherwise fill the closed numbers
    // again.
    for (int fd : options.closed) close(fd);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent has to give up its write ends, or outFd and errFd would never reach end of file and
  // each run would last until the deadline.
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);

  // Feed input, drain output and enforce the time limit in one poll loop.
  std::string input = options.input.value_or("");
  std::size_t written = 0;
  int inFd = inPipe[1];
  if (!options.input || input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    // POLLOUT promises room for some bytes, not for the whole input. A blocking write could wait
    // for a child that is itself waiting for its output to be read.
    fcntl(inFd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutSeconds);
  int outFd = outPipe[0], errFd = errPipe[0];
  // A child may exit without reading its input. With SIGPIPE ignored, the write below then fails
  // with EPIPE and the rest of the input is dropped, instead of the test process being killed. The
  // setting is process-wide and stays after Run returns.
  signal(SIGPIPE, SIG_IGN);
  while (outFd >= 0 || errFd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      // Hang-ups and errors count as well as data: the read or write that follows reports them.
      // After an interrupted poll revents still holds the zeros set above, so the round does
      // nothing.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written >= input.size()) {
          close(inFd);
          inFd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == outFd ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<std::size_t>(r));
      } else {
        close(fds[i].fd);
        (fds[i].fd == outFd ? outFd : errFd) = -1;
      }
    }
  }
  for (int fd : {inFd, outFd, errFd}) {
    if (fd >= 0) close(fd);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child stopped at the deadline by SIGKILL gives 128 + 9 = 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (TempBase() / "kivo-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Removing entries needs write and search permission on the directory, which a test may have
  // taken away. Errors go to ec because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(const std::string& relative, const std::string& content) const {
  std::filesystem::path p = path_ / relative;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
  return p;
}

RunResult RunKivo(std::vector<std::string> args, const std::string& endpoint, const TempDir& scratch,
                  RunOptions options) {
  // The endpoint, plugin root and time limit set here replace the caller's; its other options pass
  // through.
  args.insert(args.begin(), Bin("kivo"));
  options.env["KIVO_CLI_API_SOCKET"] = endpoint;
  options.env["KIVO_CLI_PLUGIN_ROOT"] = (scratch.path() / "plugins").string();
  options.timeoutSeconds = 30;
  return Run(args, options);
}

}  // namespace harness
