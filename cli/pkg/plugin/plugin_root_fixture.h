// Test fixtures shared by the descriptor-discovery tests: a throw-away plugin folder and a
// capture of the log.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "lib/io/io.h"
#include "lib/log/log.h"

namespace kivo::plugin::fixtures {

class PluginRoot {
 public:
  PluginRoot() {
    char dir[] = "/tmp/plugin_root_XXXXXX";
    path_ = mkdtemp(dir);
  }
  ~PluginRoot() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  PluginRoot(const PluginRoot&) = delete;
  PluginRoot& operator=(const PluginRoot&) = delete;

  void File(const std::string& rel, const std::string& content = "{}") const {
    std::filesystem::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << content;
  }
  void Dir(const std::string& rel) const { std::filesystem::create_directories(path_ / rel); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Debug-level log lines written while it lives.
struct Logs {
  io::StringWriter text;
  Logs() {
    log::SetOutput(&text);
    log::SetLevel(log::Level::Debug);
  }
  ~Logs() { log::SetOutput(nullptr); }
  bool Has(const std::string& s) const { return text.str().find(s) != std::string::npos; }
};

}  // namespace kivo::plugin::fixtures
