// Runs the jq front end as a program of its own, so that tests can compare it with jq.
#include <string>
#include <vector>

#include "lib/jq/frontend.h"

// libjq 1.6 loses the name of an input file that cannot be opened (a few bytes per file);
// the leak checker of sanitizer builds is told so, for that path only. libjq has no frame
// pointers, so the allocation stacks must be unwound the slow way for the path to show.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:jq_util_input_next_input\n";
}
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kivo::jq::RunFrontEnd(args);
}
