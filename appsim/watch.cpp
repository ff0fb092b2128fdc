/*
 * Boils inotify notices down to one yes-or-no answer. Arm registers the source on a single
 * non-blocking descriptor, and MayHaveChanged empties that descriptor and tells whether anything
 * was queued. Both share armed_, which stays false unless every watch was placed, so a partial
 * watch counts as changed. Reading uses the notices up, and a folder created later is watched only
 * after another Arm.
 */
#include "appsim/watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace appsim {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                              IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch(fs::path source) : source_(std::move(source)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void FolderWatch::Arm() {
  armed_ = false;
  if (fd_ < 0) return;
  const auto watch = [&](const fs::path& p) { return inotify_add_watch(fd_, p.c_str(), kChanges) >= 0; };
  std::error_code ec;
  if (!fs::is_directory(source_, ec)) {
    // A single file: it may be edited in place, or replaced through its folder.
    fs::path folder = source_.parent_path().empty() ? fs::path(".") : source_.parent_path();
    armed_ = watch(source_) && watch(folder);
    return;
  }
  if (!watch(source_)) return;
  // The iterator does not enter symlinked folders, and none is watched below. One failed watch or
  // a listing error leaves armed_ false.
  for (auto it = fs::recursive_directory_iterator(source_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec) && !watch(it->path())) return;
  }
  armed_ = !ec;
}

bool FolderWatch::MayHaveChanged() {
  if (!armed_) return true;
  bool noticed = false;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n > 0) {
      noticed = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the queue is empty, which is the only way to reach an answer of false.
    if (n < 0 && errno == EAGAIN) return noticed;
    // End of notices or a failed read: nothing can be trusted any more.
    armed_ = false;
    return true;
  }
}

}  // namespace appsim
