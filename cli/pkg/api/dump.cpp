#include "pkg/api/dump.h"

#include <cstdio>

#include "lib/log/log.h"

namespace kivo::api {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

// Hands out the bytes read before a failure, then the failure.
class PrefixReader : public io::Reader {
 public:
  PrefixReader(std::string bytes, errors::Error err) : bytes_(std::move(bytes)), err_(std::move(err)) {}
  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    n = std::min(size, bytes_.size() - pos_);
    std::copy_n(bytes_.data() + pos_, n, buf);
    pos_ += n;
    if (n > 0 || size == 0) return {};
    return err_;
  }

 private:
  std::string bytes_;
  std::size_t pos_ = 0;
  errors::Error err_;
};

// Reads r to its end, keeping what was read even when it fails.
errors::Error Slurp(io::Reader& r, std::string& out) {
  char buf[32 * 1024];
  for (;;) {
    std::size_t n = 0;
    errors::Error err = r.Read(buf, sizeof buf, n);
    out.append(buf, n);
    if (err == io::EOF_) return {};
    if (err) return err;
  }
}

}  // namespace

void logDumpLines(std::string_view prefix, std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (line.size() >= kMaxLine) return;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string message(prefix);
    message.append(line);
    log::Trace(message);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

void debugRequest(Request& request, std::unique_ptr<io::Reader>& holder) {
  if (!log::Enabled(log::Level::Debug)) return;
  std::string wire = Client::WireHead(request);
  if (request.memoryBody) {
    wire += *request.memoryBody;
  } else if (request.streamBody != nullptr) {
    std::string body;
    errors::Error err = Slurp(*request.streamBody, body);
    holder = std::make_unique<PrefixReader>(body, err ? err : io::EOF_);
    request.streamBody = holder.get();
    if (err) return;
    if (!body.empty()) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", body.size());
      wire += size + body + "\r\n";
    }
    wire += "0\r\n\r\n";
  }
  logDumpLines("[REQUEST] ", wire);
}

void debugResponse(Response& response) {
  if (!log::Enabled(log::Level::Debug)) return;
  std::string body;
  errors::Error err = Slurp(response.Body(), body);
  response.SetBody(std::make_unique<PrefixReader>(body, err ? err : io::EOF_));
  if (err) return;
  std::string wire = response.proto + " " + response.status + "\r\n";
  for (const auto& field : response.header.All()) wire += field.name + ": " + field.value + "\r\n";
  wire += "\r\n" + body;
  logDumpLines("[RESPONSE] ", wire);
}

}  // namespace kivo::api
