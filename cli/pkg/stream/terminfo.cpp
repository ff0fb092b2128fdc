/*
 * Passes the descriptor of a stream to the terminal layer and turns the answers into this
 * package's types. The size and raw mode calls reject a stream without a descriptor, a negative
 * Fd, with ErrNoFileDescriptor before reaching that layer.
 */
#include "pkg/stream/terminfo.h"

#include "lib/term/term.h"

namespace kivo::stream {

const errors::Error ErrNoFileDescriptor = errors::New("no file descriptor for stream");

namespace {

errors::Result<Dimensions> dimensionsOf(int fd) {
  if (fd < 0) return ErrNoFileDescriptor;
  auto size = term::GetDimensions(fd);
  // The terminal layer already words its failure as "get terminal size: <cause>".
  if (!size.ok()) return size.err();
  return Dimensions{size.value().width, size.value().height};
}

}  // namespace

bool IsTerminal(const io::Reader& stream) { return term::IsTerminal(stream.Fd()); }
bool IsTerminal(const io::Writer& stream) { return term::IsTerminal(stream.Fd()); }

errors::Result<Dimensions> GetDimensions(const io::Reader& stream) {
  return dimensionsOf(stream.Fd());
}
errors::Result<Dimensions> GetDimensions(const io::Writer& stream) {
  return dimensionsOf(stream.Fd());
}

bool HasData(const io::Reader& stream) { return term::HasData(stream.Fd()); }

errors::Result<RestoreFunc> MakeRaw(const io::Reader& stream) {
  int fd = stream.Fd();
  if (fd < 0) return ErrNoFileDescriptor;
  auto mode = term::RawMode::MakeRaw(fd);
  if (!mode.ok()) return errors::Wrap("make raw", mode.err());
  term::RawMode saved = mode.value();
  // The function holds its own copy of the saved mode, so it can be called long after this one
  // returns. RestoreFunc returns nothing, so a failed restore is dropped.
  return RestoreFunc([saved]() mutable { (void)saved.Restore(); });
}

}  // namespace kivo::stream
