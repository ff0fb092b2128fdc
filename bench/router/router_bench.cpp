// router-bench: instructions the status-router image executes per called callback in one
// ReportStatusCode, counted by the emulator over the image's own addresses only, so the
// callbacks' instructions and the host's service work are left out. Exact and repeatable.
#include <cstdio>
#include <string>

#include "pei_core.h"

using namespace kivo::status_router;

namespace {

// Used only in the closing summary: a result above it still ends with status 0, so a caller has to
// read the printed ratio.
constexpr double kTargetPerCallback = 20.0;
// Has to stay the last count in main's loop, because the summary prints whatever the final Measure
// call left in per_callback.
constexpr uint32_t kTargetAt = 640;

// Boots a fresh core for each count, so registrations from one measurement never add to the next.
// Writes *per_callback only on success.
bool Measure(const char* image, uint32_t callbacks, double* per_callback) {
  std::string error;
  auto core = PeiCore::Boot(image, {}, &error);
  if (!core) {
    std::fprintf(stderr, "router-bench: %s\n", error.c_str());
    return false;
  }
  for (uint32_t i = 0; i < callbacks; ++i) {
    if (core->Register(PeiCore::CallbackAddress(i)) != kEfiSuccess) {
      std::fprintf(stderr, "router-bench: registering callback %u failed\n", i);
      return false;
    }
  }
  core->ClearRecords();
  // Switched on after the registrations, so that their instructions stay out of the figure.
  core->CountModuleInstructions(true);
  const uint64_t status = core->ReportStatusCode(core->pei_services(), 1, 0x03051005, 0, 0, 0);
  const uint64_t instructions = core->module_instructions();
  const size_t called = core->callback_calls().size();
  // The count must match exactly before the division below: a skipped callback would otherwise
  // spread the same work over fewer calls.
  if (status != kEfiSuccess || called != callbacks || !core->faults().empty()) {
    std::fprintf(stderr, "router-bench: dispatch over %u callbacks went wrong (%zu called)\n",
                 callbacks, called);
    for (const std::string& fault : core->faults()) std::fprintf(stderr, "  %s\n", fault.c_str());
    return false;
  }
  *per_callback = static_cast<double>(instructions) / static_cast<double>(called);
  std::printf("%10u %14llu %14.2f\n", callbacks, static_cast<unsigned long long>(instructions),
              *per_callback);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const char* image = argc > 1 ? argv[1] : STATUS_ROUTER_IMAGE;
  std::printf("%10s %14s %14s\n", "callbacks", "instructions", "per callback");
  double per_callback = 0;
  // A dispatch's fixed cost falls wholly on the single callback in the first row and is shared by
  // 640 in the last. There, 12,800 instructions would give 20.00 per callback, a ratio of 1.00.
  for (uint32_t callbacks : {1u, 64u, kTargetAt}) {
    if (!Measure(image, callbacks, &per_callback)) return 1;
  }
  std::printf("at %u callbacks: %.2f instructions per callback, target at most %.0f "
              "(%.2f of the target)\n",
              kTargetAt, per_callback, kTargetPerCallback, per_callback / kTargetPerCallback);
  return 0;
}
