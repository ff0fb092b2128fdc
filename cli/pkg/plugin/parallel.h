// Spreading independent pieces of work over the processors this process may run on.
#pragma once

#include <cstddef>
#include <functional>

namespace kivo::plugin {

// Runs work(i) for every i below count, on the calling thread and, when there is enough to
// share and more than one processor, on a few helper threads; returns when all are done.
// An exception thrown by work is rethrown here.
void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work);

// Starts the helper threads ahead of the work: they start in the background, so that they
// are ready by the time a caller that knows there will be work gets to it.
void StartHelpers();

}  // namespace kivo::plugin
