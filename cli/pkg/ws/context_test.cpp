/*
 * Checks how cancellation spreads through Context, Queue and floodGate. Each threaded test joins
 * its thread before reading the result, and its expectations hold whether that thread blocks
 * before or after the main thread acts.
 */
#include "pkg/ws/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/ws/floodgate.h"
#include "pkg/ws/queue.h"

namespace kivo::ws {
namespace {

TEST(Context, CancelReachesChildrenAndCallbacksOnce) {
  Context parent;
  Context child = parent.WithCancel();
  int calls = 0;
  child.OnCancel([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  parent.Cancel();
  parent.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(errors::Is(child.Err(), ErrCanceled));
  // The child is already done, so OnCancel runs this callback inside the call and the flag can be
  // checked without waiting.
  bool late = false;
  child.OnCancel([&] { late = true; });
  EXPECT_TRUE(late);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  Context parent;
  parent.WithCancel().Cancel();
  EXPECT_FALSE(parent.Done());
}

TEST(Queue, SenderWaitsForRoomAndGivesUpAtTheEnd) {
  Context ctx;
  Queue<int> q(ctx);
  ASSERT_TRUE(q.Push(1));
  EXPECT_FALSE(q.TryPush(2));
  std::atomic<bool> pushed{false};
  std::thread sender([&] { pushed = q.Push(3); });
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), 3);
  sender.join();
  EXPECT_TRUE(pushed);

  // The 4 fills the queue again, so the push of 5 can end only through the cancel; pushed is still
  // true from before and must turn false.
  ASSERT_TRUE(q.Push(4));
  std::thread blocked([&] { pushed = q.Push(5); });
  ctx.Cancel();
  blocked.join();
  EXPECT_FALSE(pushed);
  EXPECT_FALSE(q.Pop().has_value());
}

TEST(FloodGate, OpensOnceAndFailsWhenCanceledFirst) {
  Context session;
  floodGate open(session);
  std::thread waiter([&] { EXPECT_FALSE(open.Wait()); });
  open.Open();
  open.Open();
  waiter.join();

  floodGate shut(session);
  errors::Error err;
  std::thread canceled([&] { err = shut.Wait(); });
  session.Cancel();
  canceled.join();
  EXPECT_EQ(err.Message(), "floodgate open canceled: context canceled");
  EXPECT_TRUE(errors::Is(err, ErrCanceled));
}

}  // namespace
}  // namespace kivo::ws
