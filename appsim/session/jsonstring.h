// Output bytes as a JSON string, written exactly as nlohmann::json::dump(-1, ' ', false,
// replace) writes them, so that what goes out does not depend on which of the two wrote it.
#pragma once

#include <string>
#include <string_view>

namespace appsim::session {

// Appends bytes as a quoted JSON string: '"' and '\' escaped, \b \t \n \f \r for those
// control bytes and \u00xx for the others, everything else as it is; invalid UTF-8 becomes
// U+FFFD the way nlohmann's replacing writer does it.
void AppendJsonString(std::string_view bytes, std::string& out);

}  // namespace appsim::session
