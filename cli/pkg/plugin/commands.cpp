#include "pkg/plugin/commands.h"

#include <algorithm>

namespace kivo::plugin {

void Sort(Commands& commands) {
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return a.String() < b.String(); });
}

}  // namespace kivo::plugin
