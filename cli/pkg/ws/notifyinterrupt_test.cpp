#include <dirent.h>
#include <signal.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "pkg/ws/notify.h"

namespace kivo::ws {
namespace {

void ignoreInterrupt(int) {}

// The descriptors open in this process right now.
int openDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the listing's own
}

// Installs a handler of the test's own for the test's duration, so that the handling that
// comes back afterwards is recognisable and a stray interrupt cannot end the test run.
class InterruptsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction mine {};
    mine.sa_handler = ignoreInterrupt;
    sigemptyset(&mine.sa_mask);
    sigaction(SIGINT, &mine, &earlier_);
    // The signal pipe is the process's own from the first interception on; one interception
    // here opens it, so that the counts in the tests see only what an interception leaves.
    Context warmUp;
    warmUp.Cancel();
    NotifyInterrupt(warmUp).reset();
  }
  void TearDown() override { sigaction(SIGINT, &earlier_, nullptr); }

  static void (*currentHandler())(int) {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
  }

 private:
  struct sigaction earlier_ {};
};

TEST_F(InterruptsTest, SignalIsQueuedAndEarlierHandlingReturnsAtTheEnd) {
  const int before = openDescriptors();
  Context ctx;
  {
    auto interrupts = NotifyInterrupt(ctx);
    EXPECT_NE(currentHandler(), ignoreInterrupt);
    raise(SIGINT);
    EXPECT_EQ(interrupts->Signals().Pop(), SIGINT);
    ctx.Cancel();
  }
  EXPECT_EQ(currentHandler(), ignoreInterrupt);
  EXPECT_EQ(openDescriptors(), before);
}

// The session's context is ended on one thread while the watcher, on another, sees the end
// and lets go of the interception: the cancelling thread is then still announcing the end
// to the watcher's companion. Under ThreadSanitizer a descriptor closed under that
// announcement is reported.
TEST_F(InterruptsTest, EndFromAnotherThreadWhileTheWatcherLetsGo) {
  const int before = openDescriptors();
  for (int round = 0; round < 20; ++round) {
    Context session;
    std::promise<void> intercepting;
    std::thread watcher([&intercepting, ctx = session.WithCancel()] {
      auto interrupts = NotifyInterrupt(ctx);
      intercepting.set_value();
      EXPECT_FALSE(interrupts->Signals().Pop().has_value());
    });
    intercepting.get_future().wait();
    session.Cancel();
    watcher.join();
    EXPECT_EQ(currentHandler(), ignoreInterrupt);
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(InterruptsTest, ContextEndedBeforehandLeavesNothingBehind) {
  const int before = openDescriptors();
  Context ctx;
  ctx.Cancel();
  NotifyInterrupt(ctx).reset();
  EXPECT_EQ(currentHandler(), ignoreInterrupt);
  EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace kivo::ws
