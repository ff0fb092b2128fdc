// Descriptor files of the simple block shape, read straight into the parsed form that the
// descriptor decoder takes.
#pragma once

#include <optional>
#include <string_view>

#include "pkg/plugin/flag/fields.h"

namespace kivo::plugin {

// For a text that is a mapping of the shape yaml::ReadSimpleBlocks takes: the document that
// converting it from YAML and then reading the value (flag::FromValue) gives, made without the
// value in between. Nothing for any other text.
std::optional<flag::Document> SimpleDescriptorDocument(std::string_view text);

}  // namespace kivo::plugin
