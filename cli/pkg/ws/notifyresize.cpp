/*
 * Polls the size of the terminal behind an input stream every 100 ms on a thread of its own and
 * queues a message when it differs from the last one seen.
 */
#include "lib/log/log.h"
#include "pkg/stream/terminfo.h"
#include "pkg/ws/notify.h"

namespace kivo::ws {

std::optional<std::thread> NotifyResize(const Context& ctx, const io::Reader& in,
                                        std::shared_ptr<MessageQueue> queue) {
  if (in.Fd() < 0) {
    log::Debug("failed to get file descriptor for input stream");
    return std::nullopt;
  }
  auto first = stream::GetDimensions(in);
  if (!first.ok()) return std::nullopt;
  const int fd = in.Fd();
  // The thread keeps the bare descriptor number, so the descriptor must stay open until it ends.
  return std::thread([ctx, fd, queue, last = first.value()]() mutable {
    io::FdReader terminal(fd);
    while (!ctx.WaitFor(std::chrono::milliseconds(100))) {
      auto now = stream::GetDimensions(terminal);
      if (!now.ok()) continue;
      if (now.value().Width == last.Width && now.value().Height == last.Height) continue;
      last = now.value();
      if (!queue->Push(std::make_shared<ResizeMessage>(last.Height, last.Width))) break;
    }
  });
}

}  // namespace kivo::ws
