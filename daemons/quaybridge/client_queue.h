// The frames on their way to one client: a bounded queue of whole frames that the client's own
// writer sends, so that a client that reads slowly or not at all holds up nobody but itself.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One frame as it goes on the socket, header included; shared by every queue it is in.
struct wire_frame {
  std::shared_ptr<unsigned char[]> bytes;
  uint32_t size = 0;  // 4 + the frame's length
  // Where it came from, for the debug lines: a client's descriptor and its frame counter, or
  // no descriptor (-1) and the packet's index within its batch from the interface.
  int source_fd = -1;
  long long index = 0;
};

// Copies header and frame into one shared buffer. Throws std::bad_alloc.
wire_frame make_wire_frame(const unsigned char header[4], const unsigned char *frame, size_t size,
                           int source_fd, long long index);

// A client that the scheduler leaves off the processor for some time slices must lose
// nothing, while one that has stopped reading may cost only a bounded amount of memory.
// 4 MiB is about 30 ms of a gigabit link, 2,700 full-size frames: far more than a reader that
// keeps up ever has waiting (a batch from the interface is 32 packets, a read from a sender
// about 86 full-size frames), and little for the host.
constexpr size_t CLIENT_QUEUE_BYTES = 4 << 20;
// Small frames are counted at least this size, so that a queue of them stays bounded in its
// bookkeeping as well.
constexpr size_t CLIENT_QUEUE_FRAME_COST = 256;

struct offer_result {
  size_t taken = 0;
  bool open = false;  // false once the client is going: nothing is taken, nothing counted
};

class client_queue {
 public:
  // Queues as many of the frames as there is room for, in order, and wakes the writer. The
  // frames that found no room are dropped for this client alone and counted.
  offer_result offer(const wire_frame *frames, size_t count);

  // The writer: sends queued frames with gathered writes until the queue is closed or a write
  // fails (reported as "writev"). fd is written only from here.
  void run_writer(int fd);

  // Takes no more frames and lets the writer end once it is not blocked; waits for that.
  // The caller first unblocks a write in progress (by shutting the socket down).
  void close_and_wait();

  // Marks a writer that was never started as ended.
  void writer_not_started();

  uint64_t dropped() const;

 private:
  size_t cost(const wire_frame &frame) const {
    return frame.size > CLIENT_QUEUE_FRAME_COST ? frame.size : CLIENT_QUEUE_FRAME_COST;
  }
  void writer_ended();

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<wire_frame> pending_;
  size_t queued_cost_ = 0;  // pending frames and those being written
  uint64_t dropped_ = 0;
  bool writer_waiting_ = false;
  bool open_ = true;
  bool writer_done_ = false;
};
