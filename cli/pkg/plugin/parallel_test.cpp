#include "pkg/plugin/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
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

// Descriptor files are decoded on one thread while the application's list is decoded on
// another: the calls share the helpers, and each returns once all of its own work is done.
TEST(ForEachIndex, CallsFromSeveralThreadsAtOnce) {
  constexpr int kCallers = 4, kRounds = 25;
  constexpr std::size_t kCount = 300;
  std::atomic<int> wrong{0}, failedAsExpected{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::vector<std::atomic<int>> runs(kCount);
        const bool throws = t == 0 && round % 5 == 0;
        try {
          ForEachIndex(kCount, [&](std::size_t i) {
            if (throws && i == 150) throw std::runtime_error("piece 150 failed");
            ++runs[i];
          });
          if (throws) ++wrong;
        } catch (const std::runtime_error&) {
          ++(throws ? failedAsExpected : wrong);
          continue;
        }
        // Returned: every piece of this call has run, once.
        for (std::size_t i = 0; i < kCount; ++i) {
          if (runs[i].load() != 1) ++wrong;
        }
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failedAsExpected.load(), kRounds / 5);
}

}  // namespace
}  // namespace kivo::plugin
