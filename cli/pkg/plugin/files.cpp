// Reading and decoding the descriptor files found under the plugin root.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/log/log.h"
#include "lib/yaml/yaml.h"
#include "pkg/plugin/commands.h"

namespace kivo::plugin {

namespace {

constexpr std::string_view kSeparator = "\n---\n";

std::string systemText() {
  std::string text = std::strerror(errno);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

// An open descriptor file; closed when it goes out of scope.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  errors::Result<std::string> ReadAll(const std::string& name) {
    std::string content;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::New("read " + name + ": " + systemText());
      if (n == 0) return content;
      content.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::vector<std::string> splitDocuments(const std::string& path, const std::string& content) {
  if (path.ends_with(".json")) return {content};
  std::vector<std::string> documents;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = content.find(kSeparator, start);
    if (at == std::string::npos) {
      documents.push_back(content.substr(start));
      return documents;
    }
    documents.push_back(content.substr(start, at - start));
    start = at + kSeparator.size();
  }
}

errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root) {
  Commands commands;
  for (const std::string& path : pluginDirMatches(root)) {
    const std::string full = (*root / path).string();
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      log::Warn("failed to open plugin config " + path + ": open " + path + ": " + systemText());
      continue;
    }
    File file(fd);
    auto content = file.ReadAll(path);
    if (!content.ok()) {
      log::Warn("failed to read plugin config " + path + ": " + errors::Text(content.err()));
      continue;
    }
    for (const std::string& document : splitDocuments(path, content.value())) {
      auto converted = yaml::Decode(document);
      if (!converted.ok()) return errors::Wrap("decode plugin config " + path, converted.err());
      Command command;
      if (auto e = command.DecodeValue(converted.value())) return errors::Wrap("decode plugin config " + path, e);
      commands.push_back(std::move(command));
    }
  }
  return commands;
}

}  // namespace kivo::plugin
