// Whether anything below a folder, or a single file, may have changed: the kernel's file
// change notices, so that a list made from the files can be kept until it is stale.
#pragma once

#include <filesystem>

namespace appsim {

class FolderWatch {
 public:
  explicit FolderWatch(std::filesystem::path source);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Watches the source and every folder below it, as they are now. Called before the files
  // are read, so that a change made while they are read shows at the next look.
  void Arm();
  // False while everything watched is known to be as it was when last armed. True after
  // any change notice, after notices were lost, and whenever watching is not possible.
  bool MayHaveChanged();

 private:
  std::filesystem::path source_;
  int fd_ = -1;
  bool armed_ = false;
};

}  // namespace appsim
