// The standard descriptors 0, 1 and 2 as the process found them at start.
#pragma once

namespace kivo::cmd {

struct StandardDescriptors {
  bool inClosed = false;
  bool outClosed = false;
  bool errClosed = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. Called before anything
// opens a descriptor: the first socket or file would otherwise take a standard stream's
// number, and the program's output would go into it. Remembers what it found.
void OpenClosedStandardDescriptors();

// What OpenClosedStandardDescriptors found; all open when it has not run.
const StandardDescriptors& StandardDescriptorsAtStart();

}  // namespace kivo::cmd
