#include "pkg/output/capture.h"

#include <new>
#include <stdexcept>

namespace kivo::output {

errors::Error Capture::Write(std::string_view data) {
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
  if (bytes > kMaxExpected) return;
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

std::string Capture::Uninstall(cmdtree::Command& cmd) {
  cmd.SetOut(ownBefore_);
  return Take();
}

std::string Capture::Take() {
  Flush();
  return std::exchange(memory_, std::string());
}

}  // namespace kivo::output
