#include "appsim/session/outputcodec.h"

#include <nlohmann/json.hpp>

namespace appsim::session {

namespace {

// Where an incomplete UTF-8 sequence at the end of bytes begins, or bytes.size().
std::size_t incompleteTail(std::string_view bytes) {
  const std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    const auto c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = 0;
    if (c >= 0xC2 && c <= 0xDF) need = 2;
    else if (c >= 0xE0 && c <= 0xEF) need = 3;
    else if (c >= 0xF0 && c <= 0xF4) need = 4;
    return need > back ? n - back : n;
  }
  return n;
}

// Cuts before a continuation byte never; prefers the middle.
std::size_t splitPoint(std::string_view bytes) {
  std::size_t at = bytes.size() / 2;
  while (at > 0 && (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80) --at;
  return at == 0 ? bytes.size() / 2 : at;
}

}  // namespace

void OutputCodec::encode(std::string_view bytes, std::vector<std::string>& out) const {
  if (bytes.empty()) return;
  // Output that is not valid UTF-8 has its faulty bytes replaced by U+FFFD.
  std::string message = prefix_ +
                        nlohmann::json(std::string(bytes)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
                        '}';
  if (message.size() <= kMaxMessage || bytes.size() == 1) {
    out.push_back(std::move(message));
    return;
  }
  const std::size_t at = splitPoint(bytes);
  encode(bytes.substr(0, at), out);
  encode(bytes.substr(at), out);
}

std::vector<std::string> OutputCodec::Add(std::string_view bytes) {
  std::string joined;
  if (!carry_.empty()) {
    joined = carry_;
    joined.append(bytes);
    bytes = joined;
  }
  const std::size_t tail = incompleteTail(bytes);
  std::string carry(bytes.substr(tail));
  std::vector<std::string> out;
  encode(bytes.substr(0, tail), out);
  carry_ = std::move(carry);
  return out;
}

std::vector<std::string> OutputCodec::Flush() {
  std::vector<std::string> out;
  encode(carry_, out);
  carry_.clear();
  return out;
}

}  // namespace appsim::session
