// The session's watchers: Ctrl-C interception and terminal size polling.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "lib/io/io.h"
#include "pkg/ws/context.h"
#include "pkg/ws/message.h"
#include "pkg/ws/queue.h"

namespace kivo::ws {

using MessageQueue = Queue<std::shared_ptr<const Message>>;

// Interrupt signals (SIGINT) received while the context runs. Until the context ends the
// signal is caught and queued (at most one waits; more are dropped); then the previous
// handling comes back. Only one interception may be active at a time.
class Interrupts {
 public:
  explicit Interrupts(const Context& ctx);
  ~Interrupts();  // waits for the context's end
  Interrupts(const Interrupts&) = delete;
  Interrupts& operator=(const Interrupts&) = delete;
  Queue<int>& Signals() { return signals_; }

 private:
  Context ctx_;
  Queue<int> signals_;
  int wake_ = -1;  // read end of the pipe that the context's end is announced on
  std::thread companion_;
};

std::unique_ptr<Interrupts> NotifyInterrupt(const Context& ctx);

// Absorbs the first interrupt of the session (logging it); later ones take their default
// effect. Returns when an interrupt came or the session ended.
void waitInterrupt(const Context& session);

// Polls the terminal size of in every 100 ms and queues a resize message when it changed.
// Returns the watcher's thread, or nothing when in has no terminal size to watch.
std::optional<std::thread> NotifyResize(const Context& ctx, const io::Reader& in,
                                        std::shared_ptr<MessageQueue> queue);

}  // namespace kivo::ws
