/*
 * A gate whose waiters sleep on one condition variable until the open flag is set or the derived
 * context ends; open wins when both hold.
 */
#include "pkg/ws/floodgate.h"

namespace kivo::ws {

floodGate::floodGate(const Context& session)
    : ctx_(session.WithCancel()), s_(std::make_shared<State>()) {
  std::weak_ptr<State> weak = s_;
  ctx_.OnCancel([weak] {
    if (auto s = weak.lock()) {
      // Taking the lock keeps the wakeup from falling between a waiter's check of Done and its
      // sleep.
      std::lock_guard<std::mutex> lock(s->mu);
      s->cv.notify_all();
    }
  });
}

void floodGate::Open() {
  std::lock_guard<std::mutex> lock(s_->mu);
  if (s_->open) return;
  s_->open = true;
  s_->cv.notify_all();
}

void floodGate::Cancel() { ctx_.Cancel(); }

errors::Error floodGate::Wait() {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->open || ctx_.Done(); });
  if (s_->open) return {};
  return errors::Wrap("floodgate open canceled", ctx_.Err());
}

}  // namespace kivo::ws
