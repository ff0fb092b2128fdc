// Finding descriptor files under the plugin root.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "lib/log/log.h"
#include "pkg/plugin/commands.h"

namespace kivo::plugin {

namespace {

errors::Error systemError(const std::string& op, const std::string& path) {
  return errors::New(op + " " + path + ": " + errors::SystemText(errno));
}

// The part from the last dot of the last path element on; "" without a dot there.
std::string_view extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

bool isDescriptorName(std::string_view path) {
  std::string_view ext = extension(path);
  return ext == ".json" || ext == ".yaml" || ext == ".yml";
}

// Visits a directory's entries in name order, each directory's contents right after the
// directory itself. Links are entries like any other: they are not followed into.
class Walker {
 public:
  Walker(std::filesystem::path root, std::vector<std::string>& found) : root_(std::move(root)), found_(found) {}

  // A root that is not a directory cannot be listed: the walk fails there, as for a
  // missing one.
  errors::Error Walk() {
    struct stat st {};
    std::string top = root_.string();
    if (::stat(top.c_str(), &st) != 0) return systemError("stat", top);
    visit(".");
    return walkDir(".");
  }

 private:
  std::string full(const std::string& rel) const {
    return rel == "." ? root_.string() : (root_ / rel).string();
  }

  // The entry's own type, a link's being "link": from the entry when the file system gives
  // it there, else looked up.
  static bool isDirectory(DIR* dir, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(::dirfd(dir), entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }

  void visit(const std::string& rel) {
    if (isDescriptorName(rel)) found_.push_back(rel);
  }

  errors::Error walkDir(const std::string& rel) {
    std::string dirPath = full(rel);
    DIR* dir = ::opendir(dirPath.c_str());
    if (dir == nullptr) return systemError("open", dirPath);
    std::vector<std::pair<std::string, bool>> entries;
    errno = 0;
    while (dirent* e = ::readdir(dir)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(std::move(name), isDirectory(dir, *e));
      errno = 0;
    }
    int readErr = errno;
    ::closedir(dir);
    if (readErr != 0) {
      errno = readErr;
      return systemError("readdir", dirPath);
    }
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, isDir] : entries) {
      std::string child = rel == "." ? name : rel + "/" + name;
      visit(child);
      if (isDir) {
        if (auto e = walkDir(child)) return e;
      }
    }
    return {};
  }

  std::filesystem::path root_;
  std::vector<std::string>& found_;
};

}  // namespace

std::vector<std::string> pluginDirMatches(const std::optional<std::filesystem::path>& root) {
  std::vector<std::string> found;
  errors::Error walkErr =
      root ? Walker(*root, found).Walk() : errors::New("no plugin root: no configuration folder could be prepared");
  if (walkErr) log::Debug("failed to walk plugin dir: " + errors::Text(walkErr));
  log::Debug("found " + std::to_string(found.size()) + " file based plugin configurations");
  return found;
}

}  // namespace kivo::plugin
