// The command list served on GET /commands, from descriptor files that an extension author
// may edit while the stand-in runs.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "appsim/watch.h"
#include "appsim/yaml.h"

namespace appsim {

// Reads a descriptor file, or every .json/.yaml/.yml file below a folder (in name order),
// into the list of descriptor objects. A .json file holds one object or a list of them;
// a YAML file one descriptor per document. Throws std::runtime_error naming the file that
// cannot be read.
nlohmann::json LoadDescriptors(const std::filesystem::path& source);

// The body of GET /commands for one descriptor file or folder. The files are read again
// only when the kernel's change notices say that one changed, appeared or went away (or
// when they cannot be had): edits show at once, and a client that starts often is not
// slowed by re-reading every file.
class CommandList {
 public:
  explicit CommandList(std::filesystem::path source);
  // {"commands": [...]} with a final line feed; false with a reason when a file does not parse.
  bool Body(std::string& body, std::string& error);

 private:
  std::filesystem::path source_;
  std::mutex mu_;
  FolderWatch watch_;
  bool current_ = false;  // body_ is up to date unless the watch has seen a change since
  std::string body_;
};

}  // namespace appsim
