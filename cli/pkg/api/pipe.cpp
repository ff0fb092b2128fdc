/*
 * Passes bytes between two threads through one shared string, guarded by one mutex and one
 * condition variable. A write appends its bytes and waits until reads have emptied the string or
 * the reading end is closed.
 */
#include "pkg/api/pipe.h"

#include <algorithm>

namespace kivo::api {

const errors::Error ErrClosedPipe = errors::New("io: read/write on closed pipe");

errors::Error Pipe::ReadEnd::Read(char* buf, std::size_t size, std::size_t& n) {
  n = 0;
  std::unique_lock<std::mutex> lock(p_.mu_);
  p_.cv_.wait(lock, [&] { return !p_.pending_.empty() || p_.writeClosed_ || p_.readClosed_; });
  if (p_.readClosed_) return ErrClosedPipe;
  // Looked at only once the bytes are gone, so that data written before CloseWithError still
  // arrives ahead of its error.
  if (p_.pending_.empty()) return p_.writeErr_ ? p_.writeErr_ : io::EOF_;
  n = std::min(size, p_.pending_.size());
  std::copy_n(p_.pending_.data(), n, buf);
  p_.pending_.erase(0, n);
  p_.cv_.notify_all();
  return {};
}

void Pipe::ReadEnd::Close() {
  std::lock_guard<std::mutex> lock(p_.mu_);
  p_.readClosed_ = true;
  p_.pending_.clear();
  p_.cv_.notify_all();
}

errors::Error Pipe::WriteEnd::Write(std::string_view data) {
  std::unique_lock<std::mutex> lock(p_.mu_);
  if (p_.writeClosed_ || p_.readClosed_) return ErrClosedPipe;
  p_.pending_.append(data);
  p_.cv_.notify_all();
  // A 10-byte write read with a size of 4 takes three reads (4, 4, 2) before this wait ends.
  p_.cv_.wait(lock, [&] { return p_.pending_.empty() || p_.readClosed_; });
  return p_.readClosed_ ? ErrClosedPipe : errors::Error();
}

void Pipe::WriteEnd::CloseWithError(const errors::Error& err) {
  std::lock_guard<std::mutex> lock(p_.mu_);
  if (p_.writeClosed_) return;
  p_.writeClosed_ = true;
  p_.writeErr_ = err;
  p_.cv_.notify_all();
}

}  // namespace kivo::api
