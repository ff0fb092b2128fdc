#include "pkg/ws/context.h"

namespace kivo::ws {

// Never destroyed: the stdin relay, which the program does not wait for, may still read it
// while the program exits and static objects are being destroyed.
const errors::Error& ErrCanceled = *new errors::Error(errors::New("context canceled"));

Context::Context() : s_(std::make_shared<State>()) {}

Context Context::WithCancel() const {
  Context child;
  // The parent keeps only a weak link, so a finished child is not kept alive by it.
  std::weak_ptr<State> weak = child.s_;
  OnCancel([weak] {
    if (auto s = weak.lock()) Context(s).Cancel();
  });
  return child;
}

void Context::Cancel() const {
  std::vector<std::function<void()>> callbacks;
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->done) return;
    s_->done = true;
    callbacks.swap(s_->callbacks);
  }
  s_->cv.notify_all();
  for (auto& f : callbacks) f();
}

bool Context::Done() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->done;
}

errors::Error Context::Err() const { return Done() ? ErrCanceled : errors::Error(); }

void Context::Wait() const {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->done; });
}

bool Context::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(s_->mu);
  return s_->cv.wait_for(lock, d, [&] { return s_->done; });
}

void Context::OnCancel(std::function<void()> f) const {
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->done) {
      s_->callbacks.push_back(std::move(f));
      return;
    }
  }
  f();
}

}  // namespace kivo::ws
