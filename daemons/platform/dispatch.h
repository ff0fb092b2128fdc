// Dispatch queues and semaphores on threads.
//
// A serial queue runs its tasks one after another, in submission order, on one thread. A
// concurrent queue starts each task at once, on an idle worker or on a new one, so tasks that
// block for a long time (a reader per connection) never hold up the others.
#pragma once

#include <cstdint>
#include <functional>

struct dispatch_queue_s;
typedef dispatch_queue_s *dispatch_queue_t;
struct dispatch_semaphore_s;
typedef dispatch_semaphore_s *dispatch_semaphore_t;

enum dispatch_queue_kind { DISPATCH_QUEUE_SERIAL, DISPATCH_QUEUE_CONCURRENT };

typedef uint64_t dispatch_time_t;
constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;

dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_kind kind);
const char *dispatch_queue_get_label(dispatch_queue_t queue);
// Throws std::system_error, with the task dropped, when no thread can be started to run it.
void dispatch_async(dispatch_queue_t queue, std::function<void()> work);
// Drops the caller's handle. Tasks already submitted still run; the workers end afterwards.
void dispatch_release(dispatch_queue_t queue);

dispatch_semaphore_t dispatch_semaphore_create(long value);
// Waits until the count is above zero and takes one. A finite timeout is in nanoseconds from
// now; returns 0 on success and non-zero when the timeout passed.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
void dispatch_semaphore_signal(dispatch_semaphore_t semaphore);
void dispatch_release(dispatch_semaphore_t semaphore);
