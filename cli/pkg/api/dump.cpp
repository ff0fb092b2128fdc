#include "pkg/api/dump.h"

#include <cstdio>

#include "lib/log/log.h"

namespace kivo::api {
namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

// Hands out the bytes read for the dump, then what stopped that reading (the end of the
// body or a failure), or, when the dump stopped at its size limit, the rest of the source.
// Once the rest has ended it logs how much of the body the dump left out.
class DumpedBody : public io::Reader {
 public:
  DumpedBody(std::string prefix, errors::Error stop, io::Reader* rest, std::string logPrefix)
      : prefix_(std::move(prefix)), stop_(std::move(stop)), rest_(rest), logPrefix_(std::move(logPrefix)) {}
  DumpedBody(std::string prefix, errors::Error stop, std::unique_ptr<io::Reader> owned, std::string logPrefix)
      : DumpedBody(std::move(prefix), std::move(stop), owned.get(), std::move(logPrefix)) {
    owned_ = std::move(owned);
  }

  errors::Error Read(char* buf, std::size_t size, std::size_t& n) override {
    n = std::min(size, prefix_.size() - pos_);
    std::copy_n(prefix_.data() + pos_, n, buf);
    pos_ += n;
    if (n > 0 || size == 0) return {};
    if (stop_ || rest_ == nullptr) return stop_ ? stop_ : io::EOF_;
    errors::Error err = rest_->Read(buf, size, n);
    leftOut_ += n;
    if (err == io::EOF_) {
      logDumpLines(logPrefix_, "(" + std::to_string(leftOut_) + " more bytes of the body were not shown)");
      rest_ = nullptr;
      stop_ = io::EOF_;
    }
    return err;
  }

  // The source's descriptor once the dumped bytes are out, so that waits for it stay bounded.
  int Fd() const override { return pos_ >= prefix_.size() && !stop_ && rest_ != nullptr ? rest_->Fd() : -1; }

 private:
  std::string prefix_;
  std::size_t pos_ = 0;
  errors::Error stop_;
  io::Reader* rest_;
  std::unique_ptr<io::Reader> owned_;
  std::string logPrefix_;
  std::size_t leftOut_ = 0;
};

// Reads at most kMaxDumpBody bytes of r, waiting for a descriptor-backed r no longer than
// the deadline. Returns what stopped it: the end, a failure, or nothing at the size limit.
errors::Error ReadPrefix(io::Reader& r, Deadline deadline, std::string& out) {
  char buf[32 * 1024];
  while (out.size() < kMaxDumpBody) {
    if (r.Fd() >= 0) {
      if (auto err = WaitReadable(r.Fd(), deadline)) return err;
    }
    std::size_t n = 0;
    errors::Error err = r.Read(buf, std::min(sizeof buf, kMaxDumpBody - out.size()), n);
    out.append(buf, n);
    if (err) return err;
  }
  return {};
}

std::string CutNote(std::size_t shown) {
  return "(the dump of the body stops here, after " + std::to_string(shown) + " bytes)";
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
  std::string note;  // logged on its own: a long line ends the dump of the lines before it
  if (request.memoryBody) {
    const std::string& body = *request.memoryBody;
    wire.append(body, 0, kMaxDumpBody);
    if (body.size() > kMaxDumpBody) {
      note = CutNote(kMaxDumpBody) + "\n(" + std::to_string(body.size() - kMaxDumpBody) +
             " more bytes of the body were not shown)";
    }
  } else if (request.streamBody != nullptr) {
    std::string body;
    errors::Error stop = ReadPrefix(*request.streamBody, request.deadline, body);
    const bool complete = stop == io::EOF_;
    const bool cut = !stop;
    std::string shown = body;
    holder = std::make_unique<DumpedBody>(std::move(body), stop, request.streamBody, "[REQUEST] ");
    request.streamBody = holder.get();
    if (!complete && !cut) return;  // the request fails with the same cause when it is sent
    if (!shown.empty()) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", shown.size());
      wire += size + shown + "\r\n";
    }
    if (cut) {
      note = CutNote(shown.size());
    } else {
      wire += "0\r\n\r\n";
    }
  }
  logDumpLines("[REQUEST] ", wire);
  logDumpLines("[REQUEST] ", note);
}

void debugResponse(Response& response) {
  if (!log::Enabled(log::Level::Debug)) return;
  std::string body;
  errors::Error stop = ReadPrefix(response.Body(), Deadline::max(), body);
  const bool cut = !stop;
  const std::size_t shown = body.size();
  std::string wire = response.proto + " " + response.status + "\r\n";
  for (const auto& field : response.header.All()) wire += field.name + ": " + field.value + "\r\n";
  wire += "\r\n" + body;
  response.SetBody(std::make_unique<DumpedBody>(std::move(body), stop, response.TakeBody(), "[RESPONSE] "));
  if (stop && stop != io::EOF_) return;
  logDumpLines("[RESPONSE] ", wire);
  if (cut) logDumpLines("[RESPONSE] ", CutNote(shown));
}

}  // namespace kivo::api
