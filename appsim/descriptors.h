// The command list served on GET /commands, read from descriptor files on each request so
// that an extension author sees edits at once.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace appsim {

// Reads a descriptor file, or every .json/.yaml/.yml file below a folder (in name order),
// into the list of descriptor objects. A .json file holds one object or a list of them;
// a YAML file one descriptor per document. Returns false with a reason on failure.
bool LoadDescriptors(const std::filesystem::path& source, nlohmann::json& commands,
                     std::string& error);

// YAML text to JSON values, one per document; plain scalars typed as YAML 1.1 does.
bool YAMLDocuments(const std::string& text, std::vector<nlohmann::json>& documents,
                   std::string& error);

}  // namespace appsim
