#include "platform/thread.h"

#include <pthread.h>
#include <signal.h>

std::thread spawn_signal_free_thread(std::function<void()> body) {
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  // The new thread inherits the full mask; the caller gets its own mask back at once.
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
}
