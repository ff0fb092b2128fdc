/*
 * Passes frames from any number of offering threads to one writer thread per client. offer appends
 * to pending_ under the lock; run_writer swaps the whole batch out and writes it without the lock,
 * so a slow socket does not block offers. The lock guards all the state, and one condition
 * variable serves both the writer waiting for frames and close_and_wait waiting for the writer to
 * end. Closing therefore needs either run_writer or writer_not_started to have been called, or it
 * waits forever.
 */
#include "quaybridge/client_queue.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/daemon.h"
#include "quaybridge/socket_io.h"

wire_frame make_wire_frame(const unsigned char header[4], const unsigned char *frame, size_t size,
                           int source_fd, long long index) {
  wire_frame made;
  // Not make_shared_for_overwrite: this library's array control block trips the undefined
  // behaviour checker.
  made.bytes = std::shared_ptr<unsigned char[]>(new unsigned char[4 + size]);
  memcpy(made.bytes.get(), header, 4);
  memcpy(made.bytes.get() + 4, frame, size);
  made.size = static_cast<uint32_t>(4 + size);
  made.source_fd = source_fd;
  made.index = index;
  return made;
}

offer_result client_queue::offer(const wire_frame *frames, size_t count) {
  size_t taken = 0;
  bool wake = false;
  {
    std::lock_guard held(lock_);
    if (!open_) return {};
    // Stops at the first frame that does not fit, even if a later one would, so the frames taken
    // are a prefix. With frames of 1518 bytes, 2763 fit.
    while (taken < count && queued_cost_ + cost(frames[taken]) <= CLIENT_QUEUE_BYTES) {
      queued_cost_ += cost(frames[taken]);
      pending_.push_back(frames[taken]);
      taken++;
    }
    dropped_ += count - taken;
    // A busy writer checks pending_ again before it sleeps, so it needs no wake-up.
    wake = taken > 0 && writer_waiting_;
  }
  if (wake) changed_.notify_all();
  return {taken, true};
}

namespace {

void print_sent(const wire_frame &frame, int fd) {
  if (frame.source_fd >= 0) {
    debug_printf("DEBUG| [Socket-to-Socket i=%lld] Sent from socket %d to socket %d: %ld bytes (including uint32be header)\n",
                 frame.index, frame.source_fd, fd, static_cast<long>(frame.size));
  } else {
    debug_printf("DEBUG| [Handler i=%d] Sent to the socket: %ld bytes (including uint32be header)\n",
                 static_cast<int>(frame.index), static_cast<long>(frame.size));
  }
}

}  // namespace

void client_queue::run_writer(int fd) {
  std::vector<wire_frame> writing;
  std::vector<struct iovec> parts;
  for (;;) {
    {
      std::unique_lock held(lock_);
      writer_waiting_ = true;
      changed_.wait(held, [this] { return !pending_.empty() || !open_; });
      writer_waiting_ = false;
      if (!open_) break;
      writing.swap(pending_);
    }
    parts.clear();
    size_t written_cost = 0;
    for (const wire_frame &frame : writing) {
      // Points into the shared buffers, which writing keeps alive until the write is over.
      parts.push_back({frame.bytes.get(), frame.size});
      written_cost += cost(frame);
    }
    const bool sent = write_gathered(fd, parts.data(), parts.size());
    if (sent && debug) {
      for (const wire_frame &frame : writing) print_sent(frame, fd);
    }
    writing.clear();  // the frames go as soon as no queue holds them
    std::lock_guard held(lock_);
    // Room is given back only now, so frames being written still count against the limit.
    queued_cost_ -= written_cost;
    if (!sent) {
      // A client gone or going: nothing more can reach it; its reader closes the connection.
      if (open_) perror("writev");
      open_ = false;
      dropped_ += pending_.size();
      pending_.clear();
      break;
    }
  }
  // Both breaks release the lock first, which matters because writer_ended takes it again.
  writer_ended();
}

void client_queue::writer_ended() {
  std::lock_guard held(lock_);
  writer_done_ = true;
  // Notifying under the lock keeps close_and_wait from returning before the call is done.
  changed_.notify_all();
}

void client_queue::writer_not_started() { writer_ended(); }

void client_queue::close_and_wait() {
  std::unique_lock held(lock_);
  open_ = false;
  changed_.notify_all();
  changed_.wait(held, [this] { return writer_done_; });
  pending_.clear();
}

uint64_t client_queue::dropped() const {
  std::lock_guard held(lock_);
  return dropped_;
}
