// One parser event, as the value builder takes it from either of the YAML readers.
#pragma once

#include <cstddef>
#include <string_view>

namespace kivo::yaml {

struct Event {
  // kEnd closes the latest sequence or mapping; kOther (stream and document marks) carries
  // nothing the builder needs.
  enum class Kind { kScalar, kAlias, kSequenceStart, kMappingStart, kEnd, kOther };
  Kind kind = Kind::kOther;
  std::size_t line = 0;      // where the node starts, from 1
  std::string_view text;     // a scalar's text, or the anchor an alias names
  std::string_view anchor;   // the anchor the node defines; empty for none
  std::string_view tag;      // a scalar's tag; empty for none
  bool plain = false;        // a scalar written plain (neither quoted nor a block)
};

}  // namespace kivo::yaml
