// Child processes: start a program (looked up in the executable search path when its name has
// no slash) with an argument vector, no shell in between, and wait for it.
//
// A stream that stands for an operating-system file is handed to the child as that
// descriptor; any other stream is connected through a pipe and copied by a thread of this
// process, and Wait also waits for that copying. An unset stream is the null device.
#pragma once

#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "lib/errors/errors.h"
#include "lib/io/io.h"

namespace kivo::proc {

// The name resolves to no executable file in the search path.
extern const errors::Error ErrNotFound;  // "executable file not found in $PATH"

// The path of the executable that name stands for, as execvp would pick it, except that
// empty search-path entries never mean the current directory.
errors::Result<std::string> LookPath(const std::string& name);

class Process {
 public:
  Process(std::string program, std::vector<std::string> args);
  // Waits for a started process that nobody waited for, so no thread is left behind.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  const std::string& Program() const { return program_; }
  const std::vector<std::string>& Args() const { return args_; }

  // Borrowed; they must outlive Wait.
  io::Reader* in = nullptr;
  io::Writer* out = nullptr;
  io::Writer* err = nullptr;

  // Starts the child with this process's environment and working directory.
  errors::Error Start();
  // Waits for the child and the copying threads. The error describes a non-zero exit
  // ("exit status 3"), a signal ("signal: killed") or a failed copy.
  errors::Error Wait();
  // Start, then Wait.
  errors::Error Run();

  // The exit status once Wait returned after a normal exit, else -1.
  int ExitCode() const { return exitCode_; }

 private:
  void startCopies(int inFd, int outFd, int errFd);

  std::string program_;
  std::vector<std::string> args_;
  pid_t pid_ = -1;
  bool waited_ = false;
  int exitCode_ = -1;
  std::vector<std::thread> copies_;
  errors::Error copyErr_[3];
};

}  // namespace kivo::proc
