// Where tests make their temporary folders. UNIX socket paths hold at most 107 bytes, and
// tests put sockets in these folders: under a long TMPDIR they go to /tmp instead (still in
// a private folder of their own).
#pragma once

#include <filesystem>

namespace harness {

inline std::filesystem::path TempBase() {
  // Room for a folder name such as "appsim-test-XXXXXX" and the socket's own name.
  constexpr std::size_t kLongest = 60;
  std::filesystem::path base = std::filesystem::temp_directory_path();
  return base.native().size() <= kLongest ? base : std::filesystem::path("/tmp");
}

}  // namespace harness
