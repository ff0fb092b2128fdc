// The in-memory capture of a command's output.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/cmdtree/cmdtree.h"
#include "lib/io/io.h"

namespace kivo::output {

// Held output past the limit: conversion fails with this error instead of the process
// running out of memory.
extern const errors::Error ErrCaptureTooLarge;  // "captured output exceeds 64 MiB"

// A memory buffer of at most kLimit bytes behind a 4,096-byte write buffer. One writer at a
// time; the post-run hook reads it after the command's writing has finished.
class Capture : public io::Writer {
 public:
  static constexpr std::size_t kWriteBufferSize = 4096;
  static constexpr std::size_t kLimit = io::kMaxInMemory;

  // Installs itself as cmd's output; previous is where that output went until now.
  static std::shared_ptr<Capture> InstallOn(cmdtree::Command& cmd);

  explicit Capture(io::Writer& previous, io::Writer* ownBefore = nullptr, std::size_t limit = kLimit)
      : previous_(previous), ownBefore_(ownBefore), limit_(limit) {
    pending_.reserve(kWriteBufferSize);
  }

  // Fails with ErrCaptureTooLarge once the output would pass the limit; from then on
  // nothing more is held.
  errors::Error Write(std::string_view data) override;
  // Makes room for bytes more, plus a write buffer's worth for what may follow them (a
  // command often ends its output with a newline). Hints beyond the limit are ignored.
  void Expect(std::size_t bytes) override;
  // Moves the write buffer into the memory buffer.
  void Flush();
  // Flushes and hands over everything captured, leaving the capture empty; the error when
  // the output passed the limit.
  errors::Result<std::string> Take();
  // Where the command's output went before the capture was installed.
  io::Writer& Previous() const { return previous_; }
  // Takes everything captured and gives cmd back the output setting it had before, so
  // that whatever runs after the conversion writes where the command wrote before.
  errors::Result<std::string> Uninstall(cmdtree::Command& cmd);

 private:
  io::Writer& previous_;
  io::Writer* ownBefore_;
  std::size_t limit_;
  bool overflowed_ = false;
  std::string pending_;
  std::string memory_;
};

}  // namespace kivo::output
