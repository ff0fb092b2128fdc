#include "pkg/plugin/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace kivo::plugin {
namespace {

TEST(ForEachIndex, RunsEveryIndexOnce) {
  for (std::size_t count : {0u, 1u, 15u, 16u, 200u, 1000u}) {
    std::vector<std::atomic<int>> runs(count);
    ForEachIndex(count, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << count;
  }
}

TEST(ForEachIndex, AnExceptionReachesTheCaller) {
  std::atomic<int> started{0};
  EXPECT_THROW(ForEachIndex(500,
                            [&](std::size_t i) {
                              ++started;
                              if (i == 100) throw std::runtime_error("piece 100 failed");
                            }),
               std::runtime_error);
  EXPECT_GT(started.load(), 100);
}

}  // namespace
}  // namespace kivo::plugin
