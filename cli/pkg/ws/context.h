// A cancellable context for the tasks of one session: cancelling it (or its parent) wakes
// every waiter and runs the registered callbacks once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/errors/errors.h"

namespace kivo::ws {

// The error of a cancelled context.
extern const errors::Error& ErrCanceled;

class Context {
 public:
  // A context that nothing cancels except Cancel.
  Context();
  // A child: cancelled by its own Cancel or when this one is cancelled.
  Context WithCancel() const;

  void Cancel() const;
  bool Done() const;
  // No error while running; ErrCanceled once cancelled.
  errors::Error Err() const;
  // Blocks until cancelled.
  void Wait() const;
  // Blocks until cancelled (true) or until the time has passed (false).
  bool WaitFor(std::chrono::milliseconds d) const;
  // Runs f once on cancellation, on the cancelling thread; at once if already cancelled.
  // f must not call back into this context's registration.
  void OnCancel(std::function<void()> f) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::vector<std::function<void()>> callbacks;
  };
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace kivo::ws
