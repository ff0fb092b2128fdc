// The in-memory capture of a command's output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/cmdtree/cmdtree.h"
#include "lib/io/io.h"

namespace kivo::output {

// An unbounded memory buffer behind a 4,096-byte write buffer. One writer at a time; the
// post-run hook reads it after the command's writing has finished.
class Capture : public io::Writer {
 public:
  static constexpr std::size_t kWriteBufferSize = 4096;

  // Installs itself as cmd's output; previous is where that output went until now.
  static std::shared_ptr<Capture> InstallOn(cmdtree::Command& cmd);

  explicit Capture(io::Writer& previous, io::Writer* ownBefore = nullptr)
      : previous_(previous), ownBefore_(ownBefore) {
    pending_.reserve(kWriteBufferSize);
  }

  errors::Error Write(std::string_view data) override;
  // Makes room for bytes more, plus a write buffer's worth for what may follow them (a
  // command often ends its output with a newline). Hints beyond kMaxExpected are ignored.
  void Expect(std::size_t bytes) override;
  static constexpr std::size_t kMaxExpected = std::size_t(1) << 30;
  // Moves the write buffer into the memory buffer.
  void Flush();
  // Flushes and hands over everything captured, leaving the capture empty.
  std::string Take();
  // Where the command's output went before the capture was installed.
  io::Writer& Previous() const { return previous_; }
  // Takes everything captured and gives cmd back the output setting it had before, so
  // that whatever runs after the conversion writes where the command wrote before.
  std::string Uninstall(cmdtree::Command& cmd);

 private:
  io::Writer& previous_;
  io::Writer* ownBefore_;
  std::string pending_;
  std::string memory_;
};

}  // namespace kivo::output
