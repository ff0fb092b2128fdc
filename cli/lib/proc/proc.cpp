#include "lib/proc/proc.h"

#include "lib/errors/quote.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo::proc {

const errors::Error ErrNotFound = errors::New("executable file not found in $PATH");

namespace {

std::string quoted(const std::string& text) { return errors::Quote(text); }

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A descriptor that closes itself.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& o) noexcept : fd_(o.release()) {}
  OwnedFd& operator=(OwnedFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Copies the child's output from the pipe into w. On a failed write the pipe is closed,
// so that the child learns nobody reads any more.
errors::Error copyOut(int fd, io::Writer& w) {
  OwnedFd pipe(fd);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errors::New("read child output: " + errors::SystemText(errno));
    if (n == 0) return {};
    if (auto e = w.Write(std::string_view(buf, static_cast<std::size_t>(n)))) return e;
  }
}

// Feeds r into the child's input pipe. A child that stops reading is not an error: its
// pipe is closed and the rest of r is left unread. SIGPIPE is blocked on this thread and
// any such signal raised by the write is consumed here, so it never reaches the process.
errors::Error copyIn(int fd, io::Reader& r) {
  OwnedFd pipe(fd);
  sigset_t pipeSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
  char buf[65536];
  for (;;) {
    std::size_t n = 0;
    errors::Error e = r.Read(buf, sizeof buf, n);
    std::size_t off = 0;
    while (off < n) {
      ssize_t w = ::write(pipe.get(), buf + off, n - off);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno == EPIPE) {
        struct timespec zero {};
        sigtimedwait(&pipeSet, nullptr, &zero);
        return {};
      }
      if (w < 0) return errors::New("write child input: " + errors::SystemText(errno));
      off += static_cast<std::size_t>(w);
    }
    if (errors::Is(e, io::EOF_)) return {};
    if (e) return e;
  }
}

}  // namespace

errors::Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name)) return name;
    struct stat st {};
    if (stat(name.c_str(), &st) != 0) return errors::New("exec: " + quoted(name) + ": " + errors::SystemText(errno));
    return errors::New("exec: " + quoted(name) + ": " + errors::SystemText(EACCES));
  }
  const char* pathEnv = std::getenv("PATH");
  std::string path = pathEnv != nullptr ? pathEnv : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (!dir.empty()) {
      std::string candidate = dir + "/" + name;
      if (isExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return errors::Wrap("exec: " + quoted(name), ErrNotFound);
}

Process::Process(std::string program, std::vector<std::string> args)
    : program_(std::move(program)), args_(std::move(args)) {}

Process::~Process() {
  // Reaps a child nobody waited for; its status has no one left to go to.
  if (pid_ >= 0 && !waited_) static_cast<void>(Wait());
}

errors::Error Process::Start() {
  if (pid_ >= 0) return errors::New("exec: already started");
  if (program_.empty()) return errors::New("exec: no command");
  auto resolved = LookPath(program_);
  if (!resolved.ok()) return resolved.err();

  // Every descriptor the child receives is first copied above the standard three, so that
  // the dup2 actions cannot overwrite each other's source (say out is fd 2 and err is fd 1).
  OwnedFd childEnds[3];
  OwnedFd parentEnds[3];
  const int targets[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  const int streamFds[3] = {in ? in->Fd() : -2, out ? out->Fd() : -2, err ? err->Fd() : -2};
  for (int i = 0; i < 3; ++i) {
    int fd = -1;
    if (streamFds[i] == -2) {
      fd = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    } else if (streamFds[i] >= 0) {
      fd = ::fcntl(streamFds[i], F_DUPFD_CLOEXEC, 3);
    } else {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return errors::New("exec: pipe: " + errors::SystemText(errno));
      // For input the child reads p[0]; for output it writes p[1].
      OwnedFd readEnd(p[0]), writeEnd(p[1]);
      OwnedFd& childSide = i == 0 ? readEnd : writeEnd;
      OwnedFd& parentSide = i == 0 ? writeEnd : readEnd;
      fd = ::fcntl(childSide.get(), F_DUPFD_CLOEXEC, 3);
      parentEnds[i] = std::move(parentSide);
    }
    if (fd < 0) return errors::New("exec: prepare stream: " + errors::SystemText(errno));
    childEnds[i] = OwnedFd(fd);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) posix_spawn_file_actions_adddup2(&actions, childEnds[i].get(), targets[i]);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(program_.data());
  for (auto& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, resolved.value().c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return errors::New("fork/exec " + resolved.value() + ": " + errors::SystemText(rc));
  pid_ = pid;
  for (auto& c : childEnds) c.reset();
  startCopies(parentEnds[0].release(), parentEnds[1].release(), parentEnds[2].release());
  return {};
}

void Process::startCopies(int inFd, int outFd, int errFd) {
  if (inFd >= 0) copies_.emplace_back([this, inFd] { copyErr_[0] = copyIn(inFd, *in); });
  if (outFd >= 0) copies_.emplace_back([this, outFd] { copyErr_[1] = copyOut(outFd, *out); });
  if (errFd >= 0) copies_.emplace_back([this, errFd] { copyErr_[2] = copyOut(errFd, *err); });
}

errors::Error Process::Wait() {
  if (pid_ < 0) return errors::New("exec: not started");
  if (waited_) return errors::New("exec: Wait was already called");
  waited_ = true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, 0);
  } while (got < 0 && errno == EINTR);
  for (auto& t : copies_) t.join();
  copies_.clear();
  if (got < 0) return errors::New("wait: " + errors::SystemText(errno));
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
    if (exitCode_ != 0) return errors::New("exit status " + std::to_string(exitCode_));
  } else if (WIFSIGNALED(status)) {
    return errors::New("signal: " + errors::LowerFirst(strsignal(WTERMSIG(status))));
  }
  for (const auto& e : copyErr_) {
    if (e) return e;
  }
  return {};
}

errors::Error Process::Run() {
  if (auto e = Start()) return e;
  return Wait();
}

}  // namespace kivo::proc
