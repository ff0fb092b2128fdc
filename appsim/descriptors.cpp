#include "appsim/descriptors.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace appsim {
namespace {

namespace fs = std::filesystem;

bool IsDescriptorFile(const fs::path& p) {
  std::string ext = p.extension().string();
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

bool ReadFile(const fs::path& p, std::string& text, std::string& error) {
  std::ifstream in(p, std::ios::binary);
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.is_open() && !in.bad()) return true;
  error = (in.is_open() ? "cannot read " : "cannot open ") + p.string();
  return false;
}

bool LoadFile(const fs::path& p, nlohmann::json& commands, std::string& error) {
  std::string text;
  if (!ReadFile(p, text, error)) return false;
  if (p.extension() == ".json") {
    try {
      nlohmann::json value = nlohmann::json::parse(text);
      if (value.is_array()) {
        for (auto& v : value) commands.push_back(std::move(v));
      } else {
        commands.push_back(std::move(value));
      }
      return true;
    } catch (const std::exception& e) {
      error = p.string() + ": " + e.what();
      return false;
    }
  }
  std::vector<nlohmann::json> documents;
  if (!YAMLDocuments(text, documents, error)) {
    error = p.string() + ": " + error;
    return false;
  }
  for (auto& doc : documents) {
    if (!doc.is_null()) commands.push_back(std::move(doc));
  }
  return true;
}

// The descriptor files a source stands for: itself, or every descriptor file below it in
// name order.
bool ListFiles(const fs::path& source, std::vector<fs::path>& files, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) {
    files = {source};
    return true;
  }
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && IsDescriptorFile(it->path())) files.push_back(it->path());
  }
  if (ec) {
    error = "cannot walk " + source.string() + ": " + ec.message();
    return false;
  }
  std::sort(files.begin(), files.end());
  return true;
}

}  // namespace

bool LoadDescriptors(const fs::path& source, nlohmann::json& commands, std::string& error) {
  std::vector<fs::path> files;
  if (!ListFiles(source, files, error)) return false;
  commands = nlohmann::json::array();
  for (const auto& f : files) {
    if (!LoadFile(f, commands, error)) return false;
  }
  return true;
}

CommandList::CommandList(fs::path source) : source_(source), watch_(std::move(source)) {}

bool CommandList::Body(std::string& body, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_ || watch_.MayHaveChanged()) {
    current_ = false;
    watch_.Arm();  // before the files are read, so that a change made meanwhile shows next time
    nlohmann::json commands;
    if (!LoadDescriptors(source_, commands, error)) return false;
    body_ = nlohmann::json{{"commands", commands}}.dump() + "\n";
    current_ = true;
  }
  body = body_;
  return true;
}

}  // namespace appsim
