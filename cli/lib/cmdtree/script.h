// Shared by the completion-script generators.
#pragma once

#include <string>
#include <string_view>

namespace kivo::cmdtree::detail {

// The script template with "@PROG@" replaced by the program's name and "@FN@" by a
// version of it that is safe inside shell function and variable names.
std::string FillScript(std::string_view templ, const std::string& program);

}  // namespace kivo::cmdtree::detail
