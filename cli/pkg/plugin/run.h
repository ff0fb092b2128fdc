// What the run operation of an extension command is made of: the run-text splitter, the
// replaceable process factory, and the flag values and environment of a remote run.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/cmdtree/cmdtree.h"
#include "lib/errors/errors.h"
#include "lib/json/json.h"
#include "lib/proc/proc.h"
#include "pkg/stream/types.h"

namespace kivo::plugin {

struct SplitCommand {
  std::string program;  // empty when the text holds no word
  std::vector<std::string> args;
};

// Splits a run text by shell word rules; failures read "shell-split command: %w".
errors::Result<SplitCommand> splitCmd(const std::string& text);

// Makes the process that a local run starts. Replaceable, so that callers can observe or
// redirect what would be run.
using ProcessFactory =
    std::function<std::unique_ptr<proc::Process>(const std::string& program, const std::vector<std::string>& args)>;
extern ProcessFactory newProcess;

// Every flag the node has at run time (its own, then inherited persistent ones), by name,
// with its current value as a JSON value of the flag's kind.
std::map<std::string, json::Value> flagMap(cmdtree::Command& cmd);

// The node's input, output and error streams: its own, else the nearest ancestor's, else
// the process's.
stream::StandardStreams streams(cmdtree::Command& cmd);

// The descriptor's env entries, then the process variables named LANG or TERM or starting
// with LC_ or KIVO_CLI (a process variable wins over an entry of the same name).
std::map<std::string, std::string> envMap(const std::map<std::string, std::string>& descriptorEnv);

}  // namespace kivo::plugin
