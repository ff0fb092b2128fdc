#include "platform/dispatch.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

#include "platform/thread.h"

namespace {

struct queue_state {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> tasks;
  std::string label;
  dispatch_queue_kind kind = DISPATCH_QUEUE_SERIAL;
  size_t workers = 0;
  size_t idle = 0;
  bool released = false;
};

// A worker with nothing to do leaves after this long, as the system's thread pools do: a
// burst of work does not keep its threads for the rest of the daemon's life.
constexpr auto IDLE_RETIREMENT = std::chrono::seconds(5);

void run_worker(const std::shared_ptr<queue_state> &state) {
  // Named after its queue (as far as the 15 characters a name may have go), so that a look
  // at the daemon's threads tells what each is for.
  pthread_setname_np(pthread_self(), state->label.substr(0, 15).c_str());
  std::unique_lock lock(state->mutex);
  for (;;) {
    bool retire = false;
    while (state->tasks.empty() && !state->released && !retire) {
      state->idle++;
      retire = state->wake.wait_for(lock, IDLE_RETIREMENT) == std::cv_status::timeout;
      state->idle--;
    }
    // Work that came with the timeout is still taken; the next submission starts a worker.
    if (state->tasks.empty()) break;
    std::function<void()> task = std::move(state->tasks.front());
    state->tasks.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // captured values are released outside the lock
    lock.lock();
  }
  state->workers--;
}

void start_worker(const std::shared_ptr<queue_state> &state) {
  spawn_signal_free_thread([state] { run_worker(state); }).detach();
  state->workers++;
}

}  // namespace

struct dispatch_queue_s {
  std::shared_ptr<queue_state> state;
};

struct dispatch_semaphore_s {
  std::mutex mutex;
  std::condition_variable changed;
  long count = 0;
};

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_kind kind) {
  auto *queue = new dispatch_queue_s{std::make_shared<queue_state>()};
  queue->state->label = label != nullptr ? label : "";
  queue->state->kind = kind;
  return queue;
}

const char *dispatch_queue_get_label(dispatch_queue_t queue) { return queue->state->label.c_str(); }

void dispatch_async(dispatch_queue_t queue, std::function<void()> work) {
  const std::shared_ptr<queue_state> &state = queue->state;
  std::lock_guard lock(state->mutex);
  state->tasks.push_back(std::move(work));
  bool needs_worker = state->kind == DISPATCH_QUEUE_SERIAL ? state->workers == 0
                                                           : state->tasks.size() > state->idle;
  if (needs_worker) {
    try {
      start_worker(state);
    } catch (const std::system_error &) {
      // No thread to run it: the task is not kept, so that it never runs behind the caller's
      // back once the caller has dealt with the failure.
      state->tasks.pop_back();
      throw;
    }
  }
  state->wake.notify_one();
}

void dispatch_release(dispatch_queue_t queue) {
  {
    std::lock_guard lock(queue->state->mutex);
    queue->state->released = true;
    queue->state->wake.notify_all();
  }
  delete queue;
}

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  auto *semaphore = new dispatch_semaphore_s;
  semaphore->count = value;
  return semaphore;
}

long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout) {
  std::unique_lock lock(semaphore->mutex);
  auto ready = [semaphore] { return semaphore->count > 0; };
  if (timeout == DISPATCH_TIME_FOREVER) {
    semaphore->changed.wait(lock, ready);
  } else if (!semaphore->changed.wait_for(lock, std::chrono::nanoseconds(timeout), ready)) {
    return 1;
  }
  semaphore->count--;
  return 0;
}

void dispatch_semaphore_signal(dispatch_semaphore_t semaphore) {
  std::lock_guard lock(semaphore->mutex);
  semaphore->count++;
  semaphore->changed.notify_one();
}

void dispatch_release(dispatch_semaphore_t semaphore) { delete semaphore; }
