/*
 * Exercises the dispatch queues and semaphores with real threads. Tasks report to the test body by
 * signalling semaphores, and the body waits on them with a time limit, so a task that never runs
 * shows up as a failed check and not as a hang. The task lambdas capture the test's locals by
 * reference, so a passing test collects its last signal before those locals go out of scope. One
 * test also counts the process's threads by name in /proc, which ties it to Linux.
 */
#include "platform/dispatch.h"

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The semaphore takes nanoseconds from now, so 5'000'000'000 is five seconds. A wait returns as
// soon as its signal arrives, so the full time is spent only when something fails.
constexpr dispatch_time_t FIVE_SECONDS = 5'000'000'000ull;

TEST(Dispatch, SerialQueueRunsTasksOneAtATimeInOrder) {
  dispatch_queue_t queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  // A plain vector without a lock: the serial queue keeps two tasks from appending at once, and
  // the test reads it only after the wait on done.
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 100; i++) {
    dispatch_async(queue, [&, i] {
      // A task running alone sees the counter go from 0 to 1. One that enters before another has
      // left sees 2 and sets the flag, which is never cleared.
      if (++running > 1) overlapped = true;
      order.push_back(i);
      --running;
      if (i == 99) dispatch_semaphore_signal(done);
    });
  }
  ASSERT_EQ(dispatch_semaphore_wait(done, FIVE_SECONDS), 0);
  EXPECT_FALSE(overlapped);
  std::vector<int> expected(100);
  for (int i = 0; i < 100; i++) expected[i] = i;
  EXPECT_EQ(order, expected);
  dispatch_release(queue);
  dispatch_release(done);
}

// Each task waits for the next one to have started: only a queue that runs them side by side
// lets all of them finish.
TEST(Dispatch, ConcurrentQueueRunsBlockingTasksSideBySide) {
  dispatch_queue_t queue = dispatch_queue_create("test.concurrent", DISPATCH_QUEUE_CONCURRENT);
  constexpr int TASKS = 8;
  std::vector<dispatch_semaphore_t> started(TASKS + 1);
  for (auto &s : started) s = dispatch_semaphore_create(0);
  dispatch_semaphore_t finished = dispatch_semaphore_create(0);
  dispatch_semaphore_signal(started[TASKS]);
  for (int i = 0; i < TASKS; i++) {
    dispatch_async(queue, [&, i] {
      dispatch_semaphore_signal(started[i]);
      // Task 0 waits for task 1, task 1 for task 2, and so on; task 7 does not wait, which ends
      // the chain. On a queue running one task at a time, task 0 would sit here until its timeout,
      // because task 1 could not start.
      if (i + 1 < TASKS) dispatch_semaphore_wait(started[i + 1], FIVE_SECONDS);
      dispatch_semaphore_signal(finished);
    });
  }
  for (int i = 0; i < TASKS; i++) EXPECT_EQ(dispatch_semaphore_wait(finished, FIVE_SECONDS), 0);
  dispatch_release(queue);
  for (auto &s : started) dispatch_release(s);
  dispatch_release(finished);
}

// The threads of this process that carry the name.
int threads_named(const std::string &name) {
  int count = 0;
  DIR *dir = opendir("/proc/self/task");
  while (dirent *entry = readdir(dir)) {
    // Skips the "." and ".." entries; the others are thread ids.
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    // A thread may end between the directory read and the open. Its name then cannot be read and
    // it is not counted.
    if (std::getline(comm, text) && text == name) count++;
  }
  closedir(dir);
  return count;
}

TEST(Dispatch, WorkersOfABurstLeaveOnceIdleAndTheQueueStillWorks) {
  dispatch_queue_t queue = dispatch_queue_create("test.burst", DISPATCH_QUEUE_CONCURRENT);
  constexpr int TASKS = 20;
  dispatch_semaphore_t started = dispatch_semaphore_create(0);
  dispatch_semaphore_t go = dispatch_semaphore_create(0);
  dispatch_semaphore_t finished = dispatch_semaphore_create(0);
  for (int i = 0; i < TASKS; i++) {
    dispatch_async(queue, [&] {
      dispatch_semaphore_signal(started);
      dispatch_semaphore_wait(go, FIVE_SECONDS);
      dispatch_semaphore_signal(finished);
    });
  }
  // After 20 start signals every task is at or near its wait on go, and none can finish, so the
  // thread count below is stable.
  for (int i = 0; i < TASKS; i++) ASSERT_EQ(dispatch_semaphore_wait(started, FIVE_SECONDS), 0);
  EXPECT_EQ(threads_named("test.burst"), TASKS);  // blocking tasks each have a worker
  // A wait takes one count, so releasing 20 tasks needs 20 signals.
  for (int i = 0; i < TASKS; i++) dispatch_semaphore_signal(go);
  for (int i = 0; i < TASKS; i++) ASSERT_EQ(dispatch_semaphore_wait(finished, FIVE_SECONDS), 0);
  // Idle workers leave after five seconds.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (threads_named("test.burst") > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(threads_named("test.burst"), 0);
  // The 20 waits above brought finished back to zero, so the next wait can succeed only through
  // this new task, which needs a fresh worker.
  dispatch_async(queue, [&] { dispatch_semaphore_signal(finished); });
  EXPECT_EQ(dispatch_semaphore_wait(finished, FIVE_SECONDS), 0);
  dispatch_release(queue);
  dispatch_release(started);
  dispatch_release(go);
  dispatch_release(finished);
}

TEST(Dispatch, SemaphoreCountsAndTimesOut) {
  dispatch_semaphore_t semaphore = dispatch_semaphore_create(2);
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, 0), 0);
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, 0), 0);
  // The two waits above used up the count of 2, so this one gives up after 10'000'000 ns, which is
  // 10 ms. A timed-out wait takes nothing, so the single signal below is enough for the last wait.
  EXPECT_NE(dispatch_semaphore_wait(semaphore, 10'000'000), 0);
  dispatch_semaphore_signal(semaphore);
  EXPECT_EQ(dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER), 0);
  dispatch_release(semaphore);
}

TEST(Dispatch, ReleasedQueueStillRunsWhatWasSubmitted) {
  dispatch_queue_t queue = dispatch_queue_create("test.release", DISPATCH_QUEUE_SERIAL);
  dispatch_semaphore_t gate = dispatch_semaphore_create(0);
  dispatch_semaphore_t done = dispatch_semaphore_create(0);
  // Holds the queue's only thread, so the second task is still pending when the handle is
  // released.
  dispatch_async(queue, [&] { dispatch_semaphore_wait(gate, FIVE_SECONDS); });
  dispatch_async(queue, [&] { dispatch_semaphore_signal(done); });
  dispatch_release(queue);
  dispatch_semaphore_signal(gate);
  EXPECT_EQ(dispatch_semaphore_wait(done, FIVE_SECONDS), 0);
  dispatch_release(gate);
  dispatch_release(done);
}

}  // namespace
