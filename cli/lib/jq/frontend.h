// A jq command-line processor over the jq engine, run inside the calling process.
//
// It takes jq's options, filter and input files, reads JSON texts from the named files or
// from the process's standard input, and prints the filter's results, with jq's messages
// and exit statuses: 0 success, 1 (-e) last result false or null, 2 usage or input file
// failures, 3 a filter that does not compile, 4 (-e) no result or an input that does not
// parse, 5 a filter that failed on the last input; halt_error's status when it halts.
#pragma once

#include <string>
#include <vector>

namespace kivo::jq {

struct FrontEndStreams {
  int out = 1;
  int err = 2;
};

// args are the arguments without the program name; programName is how messages name the
// processor ("jq"). Returns the exit status.
int RunFrontEnd(const std::vector<std::string>& args, const std::string& programName = "jq",
                FrontEndStreams streams = {});

}  // namespace kivo::jq
