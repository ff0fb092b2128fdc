// Helper of bench/complete/run: the cost of building a flag set and a command's children as
// they grow. Both must grow about linearly: ten times as many names cost ten times as much,
// and some more as the tables outgrow the processor's caches, but never the hundred times
// of a linear search per name. Prints one line per figure with the ratio of the two sizes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <memory>
#include <string>

#include "lib/cmdtree/cmdtree.h"

namespace {

using Clock = std::chrono::steady_clock;

int kSmall = 10'000, kLarge = 100'000;

// Adds n flags, then looks each one up, as start-up and parsing do; seconds taken.
double Flags(int n) {
  const auto start = Clock::now();
  kivo::cmdtree::FlagSet set;
  for (int i = 0; i < n; ++i) (void)set.AddString("flag-" + std::to_string(i), "", "", "");
  for (int i = 0; i < n; ++i) {
    if (set.Lookup("flag-" + std::to_string(i)) == nullptr) std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Adds n children and finds each one by name, as attaching descriptors does.
double Children(int n) {
  const auto start = Clock::now();
  kivo::cmdtree::Command root("kivo");
  for (int i = 0; i < n; ++i) root.AddCommand(std::make_unique<kivo::cmdtree::Command>("cmd-" + std::to_string(i)));
  for (int i = 0; i < n; ++i) {
    if (root.FindChild("cmd-" + std::to_string(i)) == nullptr) std::abort();
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of a few runs, so that one disturbed run does not decide.
double Best(double (*run)(int), int n) {
  double best = run(n);
  for (int i = 0; i < 4; ++i) best = std::min(best, run(n));
  return best;
}

void Report(const char* figure, double (*run)(int)) {
  const double small = Best(run, kSmall), large = Best(run, kLarge);
  std::printf("%s, %d vs %d\tours=%.6fs\tpeer=%.6fs\tratio=%.2f\ttarget <= 60 (a quadratic cost: 100)\n", figure, kLarge, kSmall, large, small,
              large / small);
}

}  // namespace

int main(int argc, char** argv) {
  // Memory freed by one run is kept for the next, so that the sizes are compared on the
  // work they cause and not on the page faults of fresh memory.
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  if (argc == 3) {
    kSmall = std::atoi(argv[1]);
    kLarge = std::atoi(argv[2]);
  }
  Report("flag set: add and look up", Flags);
  Report("command children: add and find", Children);
}
