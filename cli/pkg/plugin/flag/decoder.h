// Turns one raw flag record into the flag type its "type" names.
#pragma once

#include <memory>
#include <string_view>

#include "pkg/plugin/flag/base.h"

namespace kivo::plugin::flag {

extern const errors::Error ErrUnknownFlagType;  // "unknown flag type"

// Reads "type" leniently first, then decodes the record strictly as that type.
errors::Result<std::unique_ptr<Flag>> DecodeRaw(std::string_view raw);

// DecodeRaw of a record already parsed (the "flags" element of a parsed descriptor).
errors::Result<std::unique_ptr<Flag>> DecodeParsed(const Document& doc);

}  // namespace kivo::plugin::flag
