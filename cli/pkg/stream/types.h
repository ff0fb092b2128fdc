// The standard stream triple that a command runs with.
#pragma once

#include "lib/io/io.h"

namespace kivo::stream {

// Refers to the streams; owns none of them.
struct StandardStreams {
  io::Reader* In = nullptr;
  io::Writer* Out = nullptr;
  io::Writer* ErrOut = nullptr;
};

// The process's standard input, output and error, made once at start.
const StandardStreams& DefaultStreams();

}  // namespace kivo::stream
