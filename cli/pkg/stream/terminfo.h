// Console operations on the streams a command runs with. Only streams backed by an
// operating-system descriptor can be terminals; every other stream is not one, has no
// waiting data and no size.
#pragma once

#include <functional>
#include <utility>

#include "lib/errors/errors.h"
#include "lib/io/io.h"

namespace kivo::stream {

// The stream has no operating-system descriptor.
extern const errors::Error ErrNoFileDescriptor;

bool IsTerminal(const io::Reader& stream);
bool IsTerminal(const io::Writer& stream);

// Width (columns) and height (rows) of the terminal behind the stream.
struct Dimensions {
  int Width = 0;
  int Height = 0;
};
errors::Result<Dimensions> GetDimensions(const io::Reader& stream);
errors::Result<Dimensions> GetDimensions(const io::Writer& stream);

// True when input is being piped into the program.
bool HasData(const io::Reader& stream);

// Puts the terminal back into its previous mode; safe to call more than once and from any thread.
using RestoreFunc = std::function<void()>;
// Switches the terminal behind the stream to raw input (no signals from Ctrl-C, no line
// editing, no echo).
errors::Result<RestoreFunc> MakeRaw(const io::Reader& stream);

}  // namespace kivo::stream
