// The jq pass-through: `kivo jq ARGS...` runs the jq front end on ARGS.
#pragma once

#include "cmd/root.h"

namespace kivo::cmd {

// True when the run is a jq pass-through (the first word is "jq").
bool jqShortCut(const Args& args);

// Runs the jq front end on the process's own streams and ends with its status.
void runJQ(const Args& args, io::Reader& in, const ExitFunc& exit);

}  // namespace kivo::cmd
