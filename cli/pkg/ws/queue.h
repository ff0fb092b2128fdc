// A queue with room for one item between the tasks of a session. Senders wait while it
// is full, the receiver while it is empty; both give up when the context ends.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "pkg/ws/context.h"

namespace kivo::ws {

template <class T>
class Queue {
 public:
  explicit Queue(const Context& ctx) : ctx_(ctx), s_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = s_;
    ctx_.OnCancel([weak] {
      if (auto s = weak.lock()) {
        std::lock_guard<std::mutex> lock(s->mu);
        s->cv.notify_all();
      }
    });
  }

  // False when the context ended before there was room.
  bool Push(T item) {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->item || ctx_.Done(); });
    if (s_->item) return false;
    s_->item = std::move(item);
    s_->cv.notify_all();
    return true;
  }

  // Puts the item in only when there is room at once.
  bool TryPush(T item) {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (s_->item || ctx_.Done()) return false;
    s_->item = std::move(item);
    s_->cv.notify_all();
    return true;
  }

  // Nothing when the context ended before an item came.
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(s_->mu);
    s_->cv.wait(lock, [&] { return s_->item || ctx_.Done(); });
    if (ctx_.Done()) return std::nullopt;
    std::optional<T> item = std::move(s_->item);
    s_->item.reset();
    s_->cv.notify_all();
    return item;
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> item;
  };
  Context ctx_;
  std::shared_ptr<State> s_;
};

}  // namespace kivo::ws
