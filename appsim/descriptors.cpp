/*
 * Turns descriptor files into one JSON array and keeps the serialized reply until the watch
 * reports a possible change. LoadDescriptors lists the files, then appends the descriptors of each
 * to a shared array, so file order decides the order served. CommandList::Body does this under its
 * mutex and passes a failed load back as text instead of an exception.
 */
#include "appsim/descriptors.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace appsim {
namespace {

namespace fs = std::filesystem;

bool IsDescriptorFile(const fs::path& p) {
  std::string ext = p.extension().string();
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in.is_open() || in.bad()) throw std::runtime_error((in.is_open() ? "cannot read " : "cannot open ") + p.string());
  return text;
}

void LoadFile(const fs::path& p, nlohmann::json& commands) {
  const std::string text = ReadFile(p);
  try {
    if (p.extension() == ".json") {
      nlohmann::json value = nlohmann::json::parse(text);
      // A lone object is wrapped so that the loop below handles both shapes: {"use": "a"} becomes
      // a list of one.
      if (!value.is_array()) value = nlohmann::json::array({std::move(value)});
      for (auto& v : value) commands.push_back(std::move(v));
    } else {
      for (auto& doc : YAMLDocuments(text)) {
        if (!doc.is_null()) commands.push_back(std::move(doc));
      }
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(p.string() + ": " + e.what());
  }
}

// The descriptor files a source stands for: itself, or every descriptor file below it in
// name order.
std::vector<fs::path> ListFiles(const fs::path& source) {
  std::error_code ec;
  // A missing path also comes back as itself, so that ReadFile then fails with its name.
  if (!fs::is_directory(source, ec)) return {source};
  std::vector<fs::path> files;
  for (auto it = fs::recursive_directory_iterator(source, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file(ec) && IsDescriptorFile(it->path())) files.push_back(it->path());
  }
  if (ec) throw std::runtime_error("cannot walk " + source.string() + ": " + ec.message());
  // The directory walk promises no order, so the sort is what keeps the reply the same from run to
  // run.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

nlohmann::json LoadDescriptors(const fs::path& source) {
  nlohmann::json commands = nlohmann::json::array();
  for (const auto& f : ListFiles(source)) LoadFile(f, commands);
  return commands;
}

CommandList::CommandList(fs::path source) : source_(source), watch_(std::move(source)) {}

bool CommandList::Body(std::string& body, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_ || watch_.MayHaveChanged()) {
    // Cleared before loading, so that after a failure the next call reads again even if the watch
    // sees no change.
    current_ = false;
    watch_.Arm();  // before the files are read, so that a change made meanwhile shows next time
    try {
      body_ = nlohmann::json{{"commands", LoadDescriptors(source_)}}.dump() + "\n";
    } catch (const std::exception& e) {
      error = e.what();
      return false;
    }
    current_ = true;
  }
  body = body_;
  return true;
}

}  // namespace appsim
