// libyaml's reader behind Decode, apart, so that tests and fuzzing can reach it without the
// JSON reader that Decode tries first. It takes text that is valid UTF-8.
#pragma once

#include <string_view>

#include "lib/errors/errors.h"
#include "lib/json/json.h"

namespace kivo::yaml {

// The full reader: libyaml's events built into a value. Failures read "yaml: " and the
// parser's message.
errors::Result<json::Value> ReadEvents(std::string_view text);

}  // namespace kivo::yaml
