/*
 * Builds the ordered folder list from the environment on every call, with nothing cached, and
 * walks it until the parent folders of the wanted path can be prepared. A folder that fails only
 * moves the search on to the next one.
 */
#include "xdg.h"

#include <cstdlib>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

namespace kivo::xdg {
namespace fs = std::filesystem;

// Unset and empty variables both give an empty string, so callers treat them alike.
static std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

static std::string HomeDir() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

std::vector<fs::path> ConfigDirs() {
  std::vector<fs::path> dirs;
  fs::path configHome = Env("XDG_CONFIG_HOME");
  // An empty path is not absolute either, so an unset variable also leads to the home folder.
  if (configHome.is_absolute()) {
    dirs.push_back(configHome);
  } else if (std::string home = HomeDir(); !home.empty()) {
    dirs.push_back(fs::path(home) / ".config");
  }
  std::string systemDirs = Env("XDG_CONFIG_DIRS");
  if (systemDirs.empty()) systemDirs = "/etc/xdg";
  std::stringstream list(systemDirs);
  for (std::string dir; std::getline(list, dir, ':');) {
    // Relative entries are invalid under the convention and are ignored.
    if (fs::path(dir).is_absolute()) dirs.emplace_back(dir);
  }
  return dirs;
}

// Creates each missing folder of dir with owner-only permissions.
static bool Prepare(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  fs::path built;
  // For /a/b the built path grows as /, /a, /a/b; folders that exist keep their permissions.
  for (const auto& part : dir) {
    built /= part;
    if (fs::is_directory(built, ec)) continue;
    // The second check accepts a folder that another process created in the meantime.
    if (!fs::create_directory(built, ec) && !fs::is_directory(built, ec)) return false;
    fs::permissions(built, fs::perms::owner_all, fs::perm_options::replace, ec);
  }
  return fs::is_directory(dir, ec);
}

std::optional<fs::path> ConfigFile(const fs::path& relative) {
  for (const auto& base : ConfigDirs()) {
    fs::path target = base / relative;
    if (Prepare(target.parent_path())) return target;
  }
  return std::nullopt;
}

}  // namespace kivo::xdg
