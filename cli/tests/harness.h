// Runs built programs as child processes for end-to-end tests.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace harness {

struct RunOptions {
  // Variables set (or replaced) in the child's environment.
  std::map<std::string, std::string> env;
  // Variables removed from the child's environment.
  std::vector<std::string> unset;
  // Standard input; without it the child reads /dev/null.
  std::optional<std::string> input;
  // Working directory; empty keeps the test's.
  std::string cwd;
  // Killed after this many seconds (a hung child fails the test instead of the suite).
  int timeoutSeconds = 60;
  // Descriptors closed in the child just before it starts (0, 1 or 2 for a closed stream).
  std::vector<int> closed = {};
  // Standard output is a pipe whose reader has already gone (nothing is captured): every
  // write to it fails with EPIPE, or raises SIGPIPE.
  bool outReaderGone = false;
  // The child starts with SIGPIPE ignored, as some parents leave it; otherwise with its
  // default action, as a shell starts a program.
  bool sigpipeIgnored = false;
};

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string out;     // standard output
  std::string err;     // standard error
  bool timedOut = false;
};

RunResult Run(const std::vector<std::string>& argv, const RunOptions& options = {});

// The environment Run gives a child: the test's own, without the variables the options
// remove and without any KIVO_CLI setting of the caller, plus the options' variables.
std::vector<std::string> ChildEnvironment(const RunOptions& options);

// A program in build/bin.
std::string Bin(const std::string& name);

// A fresh directory under the system's temporary folder (see TempBase), removed with
// everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // Writes a file below the directory (parents created) and returns its path.
  std::filesystem::path Write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

// kivo with args against the application at endpoint, with an empty plugin root under
// scratch so that no extension of the caller's joins in, for at most 30 seconds.
RunResult RunKivo(std::vector<std::string> args, const std::string& endpoint, const TempDir& scratch,
                  RunOptions options = {});

}  // namespace harness
