#include "pkg/output/capture.h"

#include <new>
#include <stdexcept>

namespace kivo::output {

const errors::Error ErrCaptureTooLarge = errors::New("captured output exceeds 64 MiB");

errors::Error Capture::Write(std::string_view data) {
  if (overflowed_ || data.size() > limit_ - memory_.size() - pending_.size()) {
    overflowed_ = true;
    memory_ = std::string();
    pending_.clear();
    return ErrCaptureTooLarge;
  }
  if (pending_.size() + data.size() > kWriteBufferSize) {
    Flush();
    // A write at least as large as the buffer goes straight through.
    if (data.size() >= kWriteBufferSize) {
      memory_.append(data);
      return {};
    }
  }
  pending_.append(data);
  return {};
}

void Capture::Expect(std::size_t bytes) {
  if (overflowed_ || bytes > limit_) return;
  // A stated length may be wrong: without the room, the capture still grows as it goes.
  try {
    memory_.reserve(memory_.size() + pending_.size() + bytes + kWriteBufferSize);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
}

void Capture::Flush() {
  memory_.append(pending_);
  pending_.clear();
}

std::shared_ptr<Capture> Capture::InstallOn(cmdtree::Command& cmd) {
  auto capture = std::make_shared<Capture>(cmd.OutOrStdout(), cmd.OwnOut());
  cmd.SetOut(capture.get());
  return capture;
}

errors::Result<std::string> Capture::Uninstall(cmdtree::Command& cmd) {
  cmd.SetOut(ownBefore_);
  return Take();
}

errors::Result<std::string> Capture::Take() {
  if (overflowed_) return ErrCaptureTooLarge;
  Flush();
  return std::exchange(memory_, std::string());
}

}  // namespace kivo::output
