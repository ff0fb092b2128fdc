// A local program started for one session, under a pseudo-terminal or with pipes.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace appsim::session {

struct Launch {
  std::string program;                       // a path, or a name looked up in our PATH
  std::vector<std::string> args;
  std::map<std::string, std::string> env;    // the program's whole environment
  std::string cwd;                           // empty: ours
  bool tty = false;                          // under a pseudo-terminal
  bool input = true;                         // without a terminal: stdin is a pipe, else /dev/null
  int cols = 0;
  int rows = 0;
};

// Descriptors of a started program; the parent's ends, non-blocking, close-on-exec.
struct Started {
  int pid = -1;
  int terminal = -1;  // the pseudo-terminal's master side (input and output)
  int input = -1;     // without a terminal
  int output = -1;
  int errorOutput = -1;
};

// Starts the program. A program that cannot be executed still starts: the child reports
// the failure on its error output and exits with status 127.
Started Start(const Launch& launch);

// Sets the terminal size; the program receives SIGWINCH.
void Resize(int terminal, int rows, int cols);
// The character that ends input at the terminal (Ctrl-D unless the program changed it).
char EndOfInput(int terminal);
// Kills the program's process group.
void Kill(int pid);
// Waits for the program to end: its exit status, or 128 + the signal that ended it.
int Wait(int pid);

}  // namespace appsim::session
