#include "pkg/output/capture.h"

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
