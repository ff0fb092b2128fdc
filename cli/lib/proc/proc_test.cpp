/*
 * Tests Process and LookPath by running real programs, mostly small sh scripts, and checking
 * output, error text and exit codes. In-memory readers and writers take the pipe-and-thread path,
 * while FdWriter over a TempFile takes the direct descriptor path. An Error is true when it holds
 * a failure, so ASSERT_FALSE(p.Run()) demands success. Scripts and files are set up before Start,
 * and results are read only after Wait has joined the copying threads.
 */
#include "lib/proc/proc.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

namespace kivo::proc {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Makes the output copy fail on its first chunk, whatever the child does.
class FailingWriter : public io::Writer {
 public:
  errors::Error Write(std::string_view) override { return errors::New("disk full"); }
};

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/proc_test_XXXXXX";
    // mkstemp fills in the X characters in place, so the path can only be taken from name
    // afterwards.
    fd_ = mkstemp(name);
    path_ = name;
  }
  ~TempFile() {
    ::close(fd_);
    std::filesystem::remove(path_);
  }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_;
  std::filesystem::path path_;
};

TEST(Process, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  io::StringWriter out;
  // printf reuses its format for each remaining argument, so every argument gets its own brackets
  // and the empty last one shows as []. A shell would have expanded $HOME and *.
  Process p("printf", {"[%s]", "a", "b c", "$HOME", "*", "'q'", ""});
  p.out = &out;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(out.str(), "[a][b c][$HOME][*]['q'][]");
  EXPECT_EQ(p.ExitCode(), 0);
}

TEST(Process, CopiesLargeInputAndOutputThroughThreads) {
  std::string big;
  // Three megabytes is far more than a pipe normally holds, so feeding all input before reading
  // any output would leave cat and the parent blocked on each other.
  for (int i = 0; big.size() < 3 * 1024 * 1024; ++i) big += "line " + std::to_string(i) + "\n";
  io::StringReader in(big);
  io::StringWriter out, err;
  Process p("sh", {"-c", "cat; echo done >&2"});
  p.in = &in;
  p.out = &out;
  p.err = &err;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(out.str(), big);
  EXPECT_EQ(err.str(), "done\n");
}

TEST(Process, OperatingSystemFilesArePassedAsDescriptors) {
  TempFile file;
  io::FdWriter out(file.fd());
  io::StringWriter err;
  // A pipe would not be a regular file: this shows the child writes to the file itself.
  Process p("sh", {"-c", "if [ -f /dev/stdout ]; then echo regular; else echo other >&2; fi"});
  p.out = &out;
  p.err = &err;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(slurp(file.path()), "regular\n");
  EXPECT_EQ(err.str(), "");
}

// Standard output goes to the file opened second and standard error to the first; each text must
// still land in its own file.
TEST(Process, SwappedDescriptorsStayApart) {
  TempFile a, b;
  io::FdWriter outToB(b.fd()), errToA(a.fd());
  Process p("sh", {"-c", "echo to-out; echo to-err >&2"});
  p.out = &outToB;
  p.err = &errToA;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(slurp(b.path()), "to-out\n");
  EXPECT_EQ(slurp(a.path()), "to-err\n");
}

TEST(Process, UnsetStreamsAreTheNullDevice) {
  io::StringWriter out;
  // cat returns at once only because an unset input reads as end of file.
  Process p("sh", {"-c", "cat; echo end"});
  p.out = &out;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(out.str(), "end\n");
}

// A child ended by a signal has no exit status, so ExitCode keeps its initial -1.
TEST(Process, ExitStatusAndSignalAreReported) {
  struct Case {
    std::string script;
    std::string message;
    int code;
  } cases[] = {
      {"exit 3", "exit status 3", 3},
      {"exit 255", "exit status 255", 255},
      {"kill -9 $$", "signal: killed", -1},
      {"kill -TERM $$", "signal: terminated", -1},
  };
  for (const auto& c : cases) {
    Process p("sh", {"-c", c.script});
    errors::Error e = p.Run();
    EXPECT_EQ(errors::Text(e), c.message) << c.script;
    EXPECT_EQ(p.ExitCode(), c.code) << c.script;
  }
}

TEST(Process, StartFailures) {
  char dir[] = "/tmp/proc_test_dir_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string plain = std::string(dir) + "/plain";
  // The temporary stream closes at the end of this statement. The file gets no execute permission,
  // so it exists but is refused, as is the directory in the last row, which is not a regular file.
  std::ofstream(plain) << "not a program\n";
  struct Case {
    std::string program;
    std::string message;
  } cases[] = {
      {"", "exec: no command"},
      {"no-such-program-kivo-test", "exec: \"no-such-program-kivo-test\": executable file not found in $PATH"},
      {plain, "exec: \"" + plain + "\": permission denied"},
      {std::string(dir) + "/missing", "exec: \"" + std::string(dir) + "/missing\": no such file or directory"},
      {dir, "exec: \"" + std::string(dir) + "\": permission denied"},
  };
  for (const auto& c : cases) {
    Process p(c.program, {});
    EXPECT_EQ(errors::Text(p.Start()), c.message);
  }
  Process notFound("no-such-program-kivo-test", {});
  // The text was compared above; this checks that ErrNotFound can still be recognised inside the
  // wrapping error.
  EXPECT_TRUE(errors::Is(notFound.Start(), ErrNotFound));
  std::filesystem::remove_all(dir);
}

TEST(Process, ChildThatStopsReadingDoesNotHurtTheParent) {
  // true exits without reading, and this much input cannot fit in the pipe, so the feeding thread
  // is bound to meet a closed pipe.
  std::string big(8 * 1024 * 1024, 'x');
  io::StringReader in(big);
  Process p("true", {});
  p.in = &in;
  EXPECT_FALSE(p.Run());
  // Still alive, and SIGPIPE was not left pending for the process.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(Process, FailedOutputCopyIsReported) {
  FailingWriter out;
  // The child itself exits with 0, leaving the copy error as the only one for Wait to report.
  Process p("sh", {"-c", "echo hello"});
  p.out = &out;
  EXPECT_EQ(errors::Text(p.Run()), "disk full");
}

// Both failures happen here; Wait looks at the exit status before the copy errors.
TEST(Process, ExitStatusWinsOverCopyFailure) {
  FailingWriter out;
  Process p("sh", {"-c", "echo hello; exit 4"});
  p.out = &out;
  EXPECT_EQ(errors::Text(p.Run()), "exit status 4");
}

TEST(Process, WaitTwiceAndStartTwiceAreErrors) {
  Process p("true", {});
  ASSERT_FALSE(p.Start());
  // The refused second Start leaves the first child alone, so the Wait that follows still
  // succeeds.
  EXPECT_TRUE(p.Start());
  EXPECT_FALSE(p.Wait());
  EXPECT_EQ(errors::Text(p.Wait()), "exec: Wait was already called");
  Process never("true", {});
  EXPECT_EQ(errors::Text(never.Wait()), "exec: not started");
}

TEST(Process, EnvironmentIsInherited) {
  // Set before Run because the child receives the environment as it stands when it is spawned.
  setenv("KIVO_PROC_TEST_VAR", "inherited value", 1);
  io::StringWriter out;
  Process p("sh", {"-c", "printf %s \"$KIVO_PROC_TEST_VAR\""});
  p.out = &out;
  ASSERT_FALSE(p.Run());
  EXPECT_EQ(out.str(), "inherited value");
  unsetenv("KIVO_PROC_TEST_VAR");
}

TEST(LookPath, EmptyEntriesNeverMeanTheCurrentDirectory) {
  char dir[] = "/tmp/proc_test_path_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string tool = std::string(dir) + "/kivo-local-tool";
  std::ofstream(tool) << "#!/bin/sh\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  std::string oldCwd = std::filesystem::current_path();
  std::string oldPath = std::getenv("PATH");
  std::filesystem::current_path(dir);
  // Puts two empty entries in front while the current directory holds the tool; treating either as
  // "." would find it.
  setenv("PATH", ("::" + oldPath).c_str(), 1);
  auto inCwd = LookPath("kivo-local-tool");
  // The same tool is found once its directory is named, which shows that it is executable and that
  // the first lookup failed only because of the empty entries.
  setenv("PATH", (oldPath + ":" + dir).c_str(), 1);
  auto onPath = LookPath("kivo-local-tool");
  // PATH and the working directory are restored before the checks, since a failing ASSERT returns
  // at once and would leave later tests with the changed values.
  setenv("PATH", oldPath.c_str(), 1);
  std::filesystem::current_path(oldCwd);
  EXPECT_TRUE(errors::Is(inCwd.err(), ErrNotFound));
  ASSERT_TRUE(onPath.ok());
  EXPECT_EQ(onPath.value(), tool);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kivo::proc
