// Upper-casing of header texts.
#pragma once

#include <string>
#include <string_view>

namespace kivo::output {

// Every character mapped to its upper-case form (Unicode simple case mapping); bytes that
// are not well-formed UTF-8 are kept as they are.
std::string UpperCase(std::string_view text);

}  // namespace kivo::output
