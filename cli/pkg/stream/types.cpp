/*
 * A function-local static builds the triple once, on the first call.
 */
#include "pkg/stream/types.h"

namespace kivo::stream {

const StandardStreams& DefaultStreams() {
  static const StandardStreams streams{&io::Stdin(), &io::Stdout(), &io::Stderr()};
  return streams;
}

}  // namespace kivo::stream
