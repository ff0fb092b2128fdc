// YAML descriptor files as JSON values: libyaml's parser and YAML 1.1 typing, not kivo's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace appsim {

// One JSON value per document. Plain scalars are typed (null, bool, int in bases 2, 8, 10,
// 16 and 60, float incl. base 60); timestamps, quoted and block scalars are strings; an
// explicit !!null, !!bool, !!int or !!float tag must match the text. Aliases are expanded
// and merge keys (<<) applied; of a repeated key the last wins. .inf and .nan, which JSON
// cannot hold, and anything libyaml refuses are errors: std::runtime_error with a reason.
std::vector<nlohmann::json> YAMLDocuments(std::string_view text);

// A plain scalar under YAML 1.1 typing: null, boolean, integer, float (maybe infinite) or text.
nlohmann::json PlainScalar(const std::string& text);

}  // namespace appsim
