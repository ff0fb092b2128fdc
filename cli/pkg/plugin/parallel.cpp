#include "pkg/plugin/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace kivo::plugin {

namespace {

// Below this many pieces the caller does them alone: waking helpers costs about as much.
constexpr std::size_t kMinShared = 16;
// Helpers besides the caller. Loading descriptors is the only user; past this many, the
// processors mostly wait on each other in the allocator and the kernel.
constexpr std::size_t kMaxHelpers = 7;
// How long an idle helper, or a caller waiting for helpers, watches before it sleeps. Long
// enough to bridge the gaps between the pieces of one start; longer, and the watching
// processors slow down the working ones (they may share a core) and everything else running.
constexpr auto kWatch = std::chrono::microseconds(100);

std::size_t usableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<std::size_t>(std::max(CPU_COUNT(&set), 1));
}

// One ForEachIndex call: its pieces are taken by index, by the caller and by any helper.
struct Job {
  const std::function<void(std::size_t)>* work;
  std::size_t count;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> helpers{0};  // helpers inside drain; changed under the pool's lock
  std::exception_ptr failure;  // the first; guarded by the pool's lock
};

// Helper threads started once, at the first call that has work to share, and kept for the
// life of the process: a start costs more than the pieces it would take, and every start of
// kivo shares out work several times. Calls from several threads may run at once; each
// helper takes the oldest call that still has pieces left.
class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = new Pool();  // never destroyed: helpers may be waiting at exit
    return *pool;
  }

  void Start() {
    std::lock_guard<std::mutex> hold(mu_);
    startHelpers();
  }

  void Run(std::size_t count, const std::function<void(std::size_t)>& work) {
    Job job;
    job.work = &work;
    job.count = count;
    {
      std::lock_guard<std::mutex> hold(mu_);
      startHelpers();
      jobs_.push_back(&job);
      queued_ = jobs_.size();
    }
    wake_.notify_all();
    drain(job);
    // Every piece has been taken; the ones helpers took are done once they leave drain,
    // which is usually a moment away.
    spinWhile([&] { return job.helpers.load() != 0; });
    std::unique_lock<std::mutex> hold(mu_);
    remove(&job);
    finished_.wait(hold, [&] { return job.helpers.load() == 0; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  Pool() = default;

  // Called with the lock held. The first helper starts the others, so that the caller
  // waits for one thread start only; work is taken as soon as a helper is up.
  void startHelpers() {
    if (started_) return;
    started_ = true;
    const std::size_t wanted = std::min(kMaxHelpers, usableProcessors() - 1);
    spawn([this, wanted] {
      for (std::size_t i = 1; i < wanted; ++i) {
        if (!spawn([this] { serve(); })) break;
      }
      serve();
    });
  }

  // False when no more threads are to be had: fewer helpers share the work.
  static bool spawn(std::function<void()> body) {
    try {
      std::thread(std::move(body)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Waking a sleeping thread takes the kernel, and on a virtual machine the host, far longer
  // than a piece of work; a start of kivo hands out work several times in a few
  // milliseconds. So helpers and callers watch for a while before they sleep.
  template <class Condition>
  static void spinWhile(Condition busy) {
    const auto until = std::chrono::steady_clock::now() + kWatch;
    for (unsigned turn = 1; busy(); ++turn) {
      relax();
      if (turn % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
  }

  // A moment's wait that keeps the processor: a system call to yield would cost more than
  // the wait.
  static void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
  }

  void serve() {
    std::unique_lock<std::mutex> hold(mu_);
    for (;;) {
      if (jobs_.empty()) {
        hold.unlock();
        spinWhile([&] { return queued_.load() == 0; });
        hold.lock();
      }
      wake_.wait(hold, [&] { return !jobs_.empty(); });
      Job* job = jobs_.front();
      ++job->helpers;
      hold.unlock();
      drain(*job);
      hold.lock();
      remove(job);
      if (--job->helpers == 0) finished_.notify_all();
    }
  }

  void drain(Job& job) {
    try {
      for (std::size_t i = job.next++; i < job.count; i = job.next++) (*job.work)(i);
    } catch (...) {
      job.next = job.count;
      std::lock_guard<std::mutex> hold(mu_);
      if (!job.failure) job.failure = std::current_exception();
    }
  }

  // Called with the lock held, once the job has no pieces left to take.
  void remove(Job* job) {
    auto at = std::find(jobs_.begin(), jobs_.end(), job);
    if (at != jobs_.end()) jobs_.erase(at);
    queued_ = jobs_.size();
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  std::deque<Job*> jobs_;
  std::atomic<std::size_t> queued_{0};  // jobs_.size(), for watching without the lock
  bool started_ = false;
};

}  // namespace

void StartHelpers() {
  if (usableProcessors() > 1) Pool::Get().Start();
}

void ForEachIndex(std::size_t count, const std::function<void(std::size_t)>& work) {
  if (count < kMinShared || usableProcessors() == 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  Pool::Get().Run(count, work);
}

}  // namespace kivo::plugin
