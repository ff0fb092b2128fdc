// The output options of commands that print JSON: `output` and `filter`.
//
// Both work by capture: a pre-run hook replaces the command's output with an in-memory
// capture, the command writes into it, and a post-run hook converts the whole captured
// text once the command has succeeded and writes the result where the output went before.
// A command that fails never reaches the post-run hooks, so what it wrote is dropped.
#pragma once

#include <string>
#include <vector>

#include "lib/cmdtree/cmdtree.h"

namespace kivo::output {

extern const errors::Error ErrUnsupportedFormat;  // "unsupported output format"
extern const errors::Error ErrTableNotAvailable;  // "table output is not available for this command"

// Defines `filter` (-f) and installs its pre-run hook in front of the existing one.
errors::Error AddFilterFlag(cmdtree::Command& cmd);
// Defines `output` (-o) with its completion and installs its pre-run hook in front of the
// existing one. The default is "table" when columns are given, "json" otherwise.
errors::Error AddOutputFlag(cmdtree::Command& cmd, const std::vector<std::string>& columns,
                            const std::string& tableQuery);

// The hooks behind the two options.
//
// The output pre-run hook: picks the format (json whenever a filter is set), installs its
// capture, then runs successor (the pre-run hook the command had), when there is one. The
// command's hook is taken over: the caller installs the returned hook in its place.
cmdtree::HookFunc outputFlagPreRunE(cmdtree::Command& cmd, const std::vector<std::string>& columns,
                                    const std::string& tableQuery);
// The filter pre-run hook's own work: parses a non-empty filter and installs its capture.
errors::Error filterPreRunE(cmdtree::Command& cmd, const cmdtree::Args& args);
// Installs the YAML capture and its post-run hook.
void setJSONtoYAMLOutput(cmdtree::Command& cmd);
// Installs the table capture and its post-run hook; fails, leaving the output as it was,
// when the table query does not parse.
errors::Error setTableOutput(cmdtree::Command& cmd, const std::vector<std::string>& columns,
                             const std::string& tableQuery);

}  // namespace kivo::output
