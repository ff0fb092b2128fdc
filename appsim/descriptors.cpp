#include "appsim/descriptors.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>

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

bool LoadFiles(const std::vector<fs::path>& files, nlohmann::json& commands, std::string& error) {
  commands = nlohmann::json::array();
  for (const auto& f : files) {
    if (!LoadFile(f, commands, error)) return false;
  }
  return true;
}

// What the list was made from: each file's name, size, inode and change times; none when a
// file changed in the last two seconds, since the clock that stamps files is coarse and a
// second edit of the same size could carry the same times. A file that cannot be looked at
// gets a stamp of its own, so that it is read (and its failure reported).
std::optional<std::string> Stamp(const std::vector<fs::path>& files) {
  const auto recent = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 2;
  std::string stamp;
  for (const auto& f : files) {
    struct stat info {};
    stamp += f.string();
    if (stat(f.c_str(), &info) == 0) {
      if (info.st_mtim.tv_sec >= recent || info.st_ctim.tv_sec >= recent) return std::nullopt;
      stamp += ' ' + std::to_string(info.st_size) + ' ' + std::to_string(info.st_ino) + ' ' +
               std::to_string(info.st_mtim.tv_sec) + '.' + std::to_string(info.st_mtim.tv_nsec) + ' ' +
               std::to_string(info.st_ctim.tv_sec) + '.' + std::to_string(info.st_ctim.tv_nsec);
    } else {
      stamp += " unreadable";
    }
    stamp += '\n';
  }
  return stamp;
}

}  // namespace

bool LoadDescriptors(const fs::path& source, nlohmann::json& commands, std::string& error) {
  std::vector<fs::path> files;
  return ListFiles(source, files, error) && LoadFiles(files, commands, error);
}

CommandList::CommandList(fs::path source) : source_(std::move(source)) {}

bool CommandList::Body(std::string& body, std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<fs::path> files;
  if (!ListFiles(source_, files, error)) return false;
  std::optional<std::string> stamp = Stamp(files);
  if (!stamp || stamp != stamp_) {
    nlohmann::json commands;
    if (!LoadFiles(files, commands, error)) return false;
    body_ = nlohmann::json{{"commands", commands}}.dump() + "\n";
    stamp_ = std::move(stamp);
  }
  body = body_;
  return true;
}

}  // namespace appsim
