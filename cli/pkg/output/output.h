// The output options of commands that print JSON: `output` and `filter`.
// (Contract header: the jq branch fills in the implementation and may add to it.)
#pragma once

#include <string>
#include <vector>

#include "lib/cmdtree/cmdtree.h"

namespace kivo::output {


// Defines `filter` (-f) and installs its pre-run hook in front of the existing one.
errors::Error AddFilterFlag(cmdtree::Command& cmd);
// Defines `output` (-o) with its completion and installs its pre-run hook.
errors::Error AddOutputFlag(cmdtree::Command& cmd, const std::vector<std::string>& columns,
                            const std::string& tableQuery);

}  // namespace kivo::output
