// Runs the jq front end as a program of its own, so that tests can compare it with jq.
#include <string>
#include <vector>

#include "lib/jq/frontend.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return kivo::jq::RunFrontEnd(args);
}
