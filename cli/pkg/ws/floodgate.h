// A one-shot gate: input is held back until the application says it is ready.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "lib/errors/errors.h"
#include "pkg/ws/context.h"

namespace kivo::ws {

class floodGate {
 public:
  // The gate's own context is derived from the session's.
  explicit floodGate(const Context& session);

  // Opens the gate; later calls change nothing.
  void Open();
  // Ends the gate's context, failing waiters that are still waiting.
  void Cancel();
  // Returns once the gate is open, or "floodgate open canceled: <context error>".
  errors::Error Wait();

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
  };
  Context ctx_;
  std::shared_ptr<State> s_;
};

}  // namespace kivo::ws
