// The command line of the jq front end.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/jq/fd_output.h"
#include "lib/jq/value.h"

namespace kivo::jq {

struct FrontEndOptions {
  std::optional<std::string> program;  // the filter, or with -f the file holding it
  bool programFromFile = false;
  std::vector<std::string> files;
  Jv named{jv_object()};       // --arg and friends, the first binding of a name wins
  Jv positional{jv_array()};   // --args / --jsonargs
  std::vector<std::string> libraryPaths;

  // Indentation and layout, as the engine's print flags; -c, --tab and --indent each
  // replace the layout chosen before them.
  int dumpFlags = JV_PRINT_INDENT_FLAGS(2);
  bool sortKeys = false;
  bool asciiOutput = false;
  bool colorOutput = false;
  bool monochrome = false;
  bool rawOutput = false;
  bool joinOutput = false;
  bool seq = false;
  bool unbuffered = false;

  bool nullInput = false;
  bool rawInput = false;
  bool slurp = false;
  bool stream = false;
  bool exitStatus = false;
};

// Either the options to run with, or the status to exit with at once (help, version, or a
// usage error already reported).
struct ParsedCommandLine {
  FrontEndOptions options;
  std::optional<int> exitNow;
  // The help text went out: the run ends with exitNow whether it could be written or not.
  bool helpShown = false;
};

ParsedCommandLine ParseFrontEndArgs(const std::vector<std::string>& args,
                                    const std::string& programName, FdOutput& out, FdOutput& err);

// The short usage written when no filter is given and input is a terminal.
void WriteShortUsage(const std::string& programName, FdOutput& to);

}  // namespace kivo::jq
