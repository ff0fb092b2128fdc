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

// An open descriptor file; closed when it goes out of scope.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Reads from the current position to the end of the file. After a failure the content read so
  // far is dropped; name serves only the message.
  errors::Result<std::string> ReadAll(const std::string& name) {
    std::string content;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // A signal interrupted the call before it read anything, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errors::New("read " + name + ": " + errors::SystemText(errno));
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
    // The match takes both line feeds with it. In "a\n---\n---\nb" the second marker has thus lost
    // its leading one and does not split: the pieces are "a" and "---\nb".
    start = at + kSeparator.size();
  }
}

namespace {

// command is set even when err is, and may then be partly filled, so check err first.
struct Decoded {
  errors::Error err;
  std::shared_ptr<Command> command;
};

// A document is read as YAML (a JSON text is YAML too) into the document that the
// descriptor decoder takes.
Decoded decodeDocument(const std::string& path, const std::string& document) {
  Decoded decoded;
  decoded.command = std::make_shared<Command>();
  errors::Error err;
  if (auto converted = yaml::DecodeDocument(document, flag::kMaxDepth); !converted.ok()) {
    err = converted.err();
  } else {
    err = decoded.command->DecodeParsed(std::move(converted).value());
  }
  // Reading and decoding failures share this prefix, which names the file but not the document's
  // place in it.
  if (err) decoded.err = errors::Wrap("decode plugin config " + path, err);
  return decoded;
}

// One descriptor file: its decoded documents, or the warning that it could not be read.
struct LoadedFile {
  std::string warning;
  std::vector<Decoded> documents;
};

LoadedFile loadDescriptorFile(const std::filesystem::path& root, const std::string& path) {
  LoadedFile loaded;
  const std::string full = (root / path).string();
  // A directory named like a descriptor file opens without error; the read then fails, which gives
  // the second warning below.
  int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    loaded.warning = "failed to open plugin config " + path + ": open " + path + ": " + errors::SystemText(errno);
    return loaded;
  }
  File file(fd);
  auto content = file.ReadAll(path);
  if (!content.ok()) {
    loaded.warning = "failed to read plugin config " + path + ": " + errors::Text(content.err());
    return loaded;
  }
  // Decoding goes on after a broken document; the caller picks the first error in order.
  for (const std::string& document : splitDocuments(path, content.value())) {
    loaded.documents.push_back(decodeDocument(path, document));
  }
  return loaded;
}

}  // namespace

errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root) {
  Commands commands;
  for (const std::string& path : pluginDirMatches(root)) {
    // An absent root yields no paths, so root holds a value whenever the loop body runs.
    LoadedFile file = loadDescriptorFile(*root, path);
    if (!file.warning.empty()) {
      log::Warn(file.warning);
      continue;
    }
    for (Decoded& document : file.documents) {
      // Returning here drops the commands gathered so far and leaves later files unopened.
      if (document.err) return document.err;
      commands.push_back(std::move(document.command));
    }
  }
  return commands;
}

}  // namespace kivo::plugin
