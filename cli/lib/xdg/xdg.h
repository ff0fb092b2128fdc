// The per-user configuration location of the XDG base-directory convention.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::xdg {

// The configuration folders in search order: the configuration home ($XDG_CONFIG_HOME when
// it is absolute, else ~/.config), then the system folders ($XDG_CONFIG_DIRS, else /etc/xdg).
std::vector<std::filesystem::path> ConfigDirs();

// The path of `relative` (e.g. "kivo/cli/plugins") under the first configuration folder in
// which its parent folders exist or can be created (created owner-only); the last element
// itself is not created. Absent when no folder can be prepared.
std::optional<std::filesystem::path> ConfigFile(const std::filesystem::path& relative);

}  // namespace kivo::xdg
