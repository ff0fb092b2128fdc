/*
 * Gathers facts about one run as text pairs in a Reporter. Start resets the record and fills in
 * build, system and terminal facts, SetAction and End add the action, the outcome and times
 * measured from Start, and payload hands out a copy. Get and Reset manage one shared Reporter
 * under a lock of their own, separate from the one inside each Reporter.
 */
#include "pkg/telemetry/reporter.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "internal/version/version.h"
#include "lib/term/term.h"
#include "pkg/telemetry/duration.h"

namespace kivo::telemetry {
namespace {

#if defined(__linux__)
constexpr const char* kOS = "linux";
#elif defined(__APPLE__)
constexpr const char* kOS = "darwin";
#else
constexpr const char* kOS = "unknown";
#endif

#if defined(__x86_64__)
constexpr const char* kArch = "amd64";
#elif defined(__aarch64__)
constexpr const char* kArch = "arm64";
#else
constexpr const char* kArch = "unknown";
#endif

// Guards the current pointer only, not the contents of the Reporter it points to.
std::mutex packageMu;
std::unique_ptr<Reporter> current;

const char* Bool(bool b) { return b ? "true" : "false"; }

std::chrono::nanoseconds Since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t);
}

}  // namespace

std::string FormatPayload(const Payload& payload) {
  std::string out = "{Action:" + payload.Action + " Metadata:map[";
  bool first = true;
  // The map iterates in key order, so the text does not depend on the order in which facts were
  // set. Keys and values are written without escaping.
  for (const auto& [key, value] : payload.Metadata) {
    if (!first) out += " ";
    first = false;
    out += key + ":" + value;
  }
  return out + "]}";
}

// Where /proc/version does not exist the open fails and the answer is false. The match is
// case-sensitive.
bool isWSL() {
  std::ifstream file("/proc/version", std::ios::binary);
  if (!file) return false;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return false;
  return text.find("Microsoft") != std::string::npos;
}

bool isPreRelease(const std::string& version) { return version.find('-') != std::string::npos; }

void Reporter::Start(io::Reader& input, io::Writer& output) {
  startTime = std::chrono::steady_clock::now();
  in = &input;
  out = &output;
  {
    std::lock_guard<std::mutex> lock(mu);
    // A second Start begins with an empty record, so nothing carries over from an earlier run.
    payload_ = Payload{};
  }
  // Both collectors run here rather than in the background: on Linux each is a few system
  // calls, and starting a thread for them took longer than the rest of a short run.
  collectDefaultMetadata();
  // Must run without mu held, because it stores its facts through SetMetadata, which takes that
  // lock.
  collectTerminalMetadata();
}

void Reporter::collectDefaultMetadata() {
  std::lock_guard<std::mutex> lock(mu);
  // Writes to the map directly: SetMetadata would lock mu a second time, and a std::mutex cannot
  // be locked twice by one thread.
  auto& m = payload_.Metadata;
  m["os"] = kOS;
  m["arch"] = kArch;
  m["version"] = version::Version;
  m["commit"] = version::Commit;
  m["isPre"] = Bool(isPreRelease(version::Version));
  m["wsl"] = Bool(isWSL());
}

void Reporter::collectTerminalMetadata() {
  // A stream without a descriptor leaves its key out altogether, which differs from "false" for a
  // descriptor that is not a terminal.
  if (in != nullptr && in->Fd() >= 0) SetMetadata("inputTTY", Bool(term::IsTerminal(in->Fd())));
  if (out != nullptr && out->Fd() >= 0) {
    if (!term::IsTerminal(out->Fd())) {
      SetMetadata("outputTTY", "false");
    } else {
      SetMetadata("outputTTY", "true");
      auto size = term::GetDimensions(out->Fd());
      // If the size cannot be read, cols and rows are simply absent.
      if (size.ok()) {
        SetMetadata("cols", std::to_string(size.value().width));
        SetMetadata("rows", std::to_string(size.value().height));
      }
    }
  }
}

void Reporter::SetMetadata(const std::string& key, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu);
  payload_.Metadata[key] = value;
}

void Reporter::SetAction(const std::string& action) {
  payload_.Action = action;
  // Despite the ms in the key, the value is text with its own unit, such as 2.5s. It measures from
  // Start, so Start has to come first.
  SetMetadata("msSetupDuration", DurationText(Since(startTime)));
}

void Reporter::End(bool success) {
  SetMetadata("success", Bool(success));
  SetMetadata("msDuration", DurationText(Since(startTime)));
}

Payload Reporter::payload() const {
  std::lock_guard<std::mutex> lock(mu);
  // The copy is made while the lock is held, so later changes do not reach the caller's record.
  return payload_;
}

// The returned reference is valid only until Reset, which destroys the object, so callers should
// not keep it across one.
Reporter& Get() {
  std::lock_guard<std::mutex> lock(packageMu);
  if (!current) current = std::make_unique<Reporter>();
  return *current;
}

void Reset() {
  std::lock_guard<std::mutex> lock(packageMu);
  current.reset();
}

}  // namespace kivo::telemetry
