// Reading and decoding the descriptor files found under the plugin root.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <exception>
#include <system_error>

#include "lib/log/log.h"
#include "lib/yaml/yaml.h"
#include "pkg/plugin/commands.h"
#include "pkg/plugin/parallel.h"
#include "pkg/plugin/yaml_document.h"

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
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  errors::Result<std::string> ReadAll(const std::string& name) {
    std::string content;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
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
    start = at + kSeparator.size();
  }
}

namespace {

struct Decoded {
  errors::Error err;
  std::shared_ptr<Command> command;
};

Decoded decodeDocument(const std::string& path, std::string document) {
  Decoded decoded;
  decoded.command = std::make_shared<Command>();
  errors::Error err;
  // Most files have the simple shape, which is read without making a JSON value first. The
  // text is kept, so that the document can be read again from it.
  auto text = std::make_shared<const std::string>(std::move(document));
  if (auto simple = SimpleDescriptorDocument(*text)) {
    err = decoded.command->DecodeParsed(std::move(*simple), [text] { return *SimpleDescriptorDocument(*text); });
  } else if (auto converted = yaml::Decode(*text); !converted.ok()) {
    err = converted.err();
  } else {
    err = decoded.command->DecodeValue(converted.value());
  }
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
  // A file of many documents has them decoded side by side too.
  std::vector<std::string> documents = splitDocuments(path, content.value());
  loaded.documents.resize(documents.size());
  ForEachIndex(documents.size(),
               [&](std::size_t i) { loaded.documents[i] = decodeDocument(path, std::move(documents[i])); });
  return loaded;
}

// The files are read and decoded side by side; the outcome, warnings included, is then
// taken in walk order, as if each file had been read and decoded in turn.
errors::Result<Commands> loadFiles(const std::optional<std::filesystem::path>& root, DeferredLog& lines) {
  const std::vector<std::string> paths = pluginDirMatches(root, lines);
  std::vector<LoadedFile> files(paths.size());
  ForEachIndex(paths.size(), [&](std::size_t i) { files[i] = loadDescriptorFile(*root, paths[i]); });

  Commands commands;
  commands.reserve(files.size());
  for (LoadedFile& file : files) {
    if (!file.warning.empty()) {
      lines.Add(log::Level::Warn, file.warning);
      continue;
    }
    for (Decoded& document : file.documents) {
      if (document.err) return document.err;
      commands.push_back(std::move(document.command));
    }
  }
  return commands;
}

}  // namespace

errors::Result<Commands> CommandsFromFS(const std::optional<std::filesystem::path>& root) {
  DeferredLog lines;
  auto commands = loadFiles(root, lines);
  lines.Replay();
  return commands;
}

namespace {

// True when the folder is missing, unreadable or empty.
bool NothingBelow(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::directory_iterator entries(root, ec);
  return ec || entries == std::filesystem::directory_iterator();
}

}  // namespace

struct FilePrefetch::Load {
  std::optional<std::filesystem::path> root;
  DeferredLog lines;
  std::optional<errors::Result<Commands>> commands;
  std::exception_ptr failure;

  void Run() {
    try {
      commands = loadFiles(root, lines);
    } catch (...) {
      failure = std::current_exception();
    }
  }
};

FilePrefetch::FilePrefetch(std::optional<std::filesystem::path> root) : load_(std::make_unique<Load>()) {
  load_->root = std::move(root);
  // With no descriptor files to read, starting a thread costs more than the walk: Take walks.
  if (!load_->root || NothingBelow(*load_->root)) return;
  try {
    helper_ = std::thread([load = load_.get()] {
      // The folder has entries, most likely descriptor files to be decoded side by side:
      // the helpers start while the walk finds them.
      StartHelpers();
      load->Run();
    });
  } catch (const std::system_error&) {
    // No thread to be had: Take loads the files itself.
  }
}

FilePrefetch::~FilePrefetch() {
  if (helper_.joinable()) helper_.join();
}

errors::Result<Commands> FilePrefetch::Take() {
  if (helper_.joinable()) {
    helper_.join();
  } else if (!load_->commands && !load_->failure) {
    load_->Run();
  }
  if (load_->failure) std::rethrow_exception(load_->failure);
  load_->lines.Replay();
  return std::move(*load_->commands);
}

}  // namespace kivo::plugin
