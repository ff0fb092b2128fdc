/*
 * Writes levelled log lines to one process-wide writer. Log drops a message above the current
 * level, formats the line without holding the lock, then writes it with its newline in a single
 * call under outputMu, so lines from different threads do not mix. The level is atomic, which lets
 * the filter run without that lock.
 */
#include "log.h"

#include <atomic>
#include <ctime>
#include <mutex>

namespace kivo::log {
namespace {

std::atomic<Level> currentLevel{Level::Info};
std::mutex outputMu;
// Guarded by outputMu.
io::Writer* output = &io::Stderr();

const char* LevelName(Level level) {
  switch (level) {
    case Level::Error: return "error";
    case Level::Warn: return "warning";
    case Level::Info: return "info";
    case Level::Debug: return "debug";
    case Level::Trace: return "trace";
  }
  return "unknown";
}

bool NeedsQuoting(std::string_view text) {
  // An empty message still shows as msg="" instead of leaving nothing after the equals sign.
  if (text.empty()) return true;
  for (char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '/' || c == '@' || c == '^' || c == '+';
    if (!safe) return true;
  }
  return false;
}

void AppendValue(std::string& line, std::string_view text) {
  if (!NeedsQuoting(text)) {
    line.append(text);
    return;
  }
  static const char hex[] = "0123456789abcdef";
  line.push_back('"');
  // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative,
  // pass the c < 0x20 test and index hex out of range.
  for (unsigned char c : text) {
    switch (c) {
      case '"': line.append("\\\""); break;
      case '\\': line.append("\\\\"); break;
      case '\n': line.append("\\n"); break;
      case '\r': line.append("\\r"); break;
      case '\t': line.append("\\t"); break;
      default:
        if (c < 0x20 || c == 0x7f) {
          line.append("\\x");
          line.push_back(hex[c >> 4]);
          line.push_back(hex[c & 0xf]);
        } else {
          line.push_back(static_cast<char>(c));
        }
    }
  }
  line.push_back('"');
}

std::string Now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out(buf);
  long offset = local.tm_gmtoff;
  if (offset == 0) return out + "Z";
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken off first so that quotient and remainder are both positive: -12600 seconds
  // prints as -03:30.
  if (offset < 0) offset = -offset;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, offset / 3600, (offset % 3600) / 60);
  return out + buf;
}

}  // namespace

void SetLevel(Level level) { currentLevel.store(level); }

void SetOutput(io::Writer* out) {
  // Log writes under the same lock, so once this returns no thread is still using the previous
  // writer.
  std::lock_guard<std::mutex> lock(outputMu);
  output = out;
}

// A lower number is more severe: at Info (2), levels 0 to 2 pass.
bool Enabled(Level level) { return static_cast<int>(level) <= static_cast<int>(currentLevel.load()); }

std::string FormatLine(std::string_view time, Level level, std::string_view message) {
  std::string line = "time=";
  line.push_back('"');
  line.append(time);
  line.append("\" level=");
  line.append(LevelName(level));
  line.append(" msg=");
  AppendValue(line, message);
  return line;
}

void Log(Level level, std::string_view message) {
  if (!Enabled(level)) return;
  std::string line = FormatLine(Now(), level, message);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(outputMu);
  if (output != nullptr) (void)output->Write(line);
}

}  // namespace kivo::log
