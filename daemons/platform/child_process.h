// The helper programs of the Linux network modes (dnsmasq, nft), run from argument vectors:
// nothing passes through a shell, so no option text can become a command.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The full path of an executable named name in PATH (or, when PATH is unset, in the usual
// system folders); empty when there is none.
std::string find_program(const std::string &name);

struct tool_result {
  bool ran = false;  // false: the program could not be started (errno says why)
  int status = -1;   // exit status, or 128 + signal
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (a full path) to its end with input on its standard input.
tool_result run_tool(const std::vector<std::string> &argv, const std::string &input = "");

// Starts argv[0] (a full path) in the background with /dev/null as standard input and the
// caller's standard output and error. It receives SIGTERM when the calling thread ends, so it
// never outlives its supervisor. Returns the pid, or -1 with errno set.
pid_t spawn_child(const std::vector<std::string> &argv);

// Waits for the child to end; returns its status as run_tool reports it, or -1.
int wait_child(pid_t pid);
