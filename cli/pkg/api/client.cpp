/*
 * Sends requests through one client shared by the whole process and gives each response to a
 * handler that decodes JSON or copies the body. Do is the path that DoRequest and DoRequestJSON
 * share: it runs Setup, fills in the request, sends it and calls the handler, and only then looks
 * at the status. Setup makes the client once under a mutex and publishes it through an atomic
 * pointer, so that readers take no lock. DialEndpoint does not run Setup and fails until some call
 * of it has succeeded.
 */
#include "pkg/api/client.h"

#include <atomic>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <streambuf>
#include <istream>
#include <system_error>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "lib/json/document.h"

#include "internal/version/version.h"
#include "lib/log/log.h"
#include "pkg/api/dump.h"

namespace kivo::api {

const errors::Error ErrHTTPStatusNotOK = errors::New("http status not ok");
const errors::Error ErrUnsupportedContentType = errors::New("unsupported content type");
const errors::Error ErrClientNotInitialized = errors::New("api client not initialized");

namespace {

std::mutex setupMu;
// Read without the lock by the presence tests; written once under it.
std::atomic<std::shared_ptr<Client>*> shared{nullptr};
// Kept as Clock ticks so that the atomic holds a plain number. Do reads it once for each request,
// so a change leaves requests under way alone.
std::atomic<Clock::rep> requestTimeout{
    std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(60)).count()};

std::string SettingFromEnvironment() {
  std::string name = std::string(version::EnvPrefix) + "_API_SOCKET";
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}

// A stream buffer over a reader that remembers why it stopped.
class ReaderBuf : public std::streambuf {
 public:
  explicit ReaderBuf(io::Reader& r) : r_(r) {}
  errors::Error err;
  // Set by the first byte that is not white space; DecodeOne uses it to tell a blank body from one
  // that was cut off.
  bool sawValue = false;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (err) return traits_type::eof();
    std::size_t n = 0;
    errors::Error e = r_.Read(buf_, sizeof buf_, n);
    // An error that comes together with bytes is not kept: the bytes are parsed first, and the
    // next underflow asks the reader again.
    if (e && n == 0) {
      err = e;
      return traits_type::eof();
    }
    for (std::size_t i = 0; i < n && !sawValue; ++i) {
      if (!std::isspace(static_cast<unsigned char>(buf_[i]))) sawValue = true;
    }
    setg(buf_, buf_, buf_ + n);
    return n == 0 ? traits_type::eof() : traits_type::to_int_type(*gptr());
  }

 private:
  io::Reader& r_;
  char buf_[16 * 1024];
};

// One JSON value from the body, read from at most io::kMaxInMemory bytes of it; what follows
// it is not read. Decoded JSON numbers are doubles throughout kivo; a Document (the
// descriptor list) keeps integer literals apart.
template <class Doc>
errors::Error DecodeOne(io::Reader& body, Doc& target) {
  io::LimitedReader limited(body, io::kMaxInMemory);
  ReaderBuf buf(limited);
  std::istream in(&buf);
  constexpr bool kDocument = std::is_same_v<Doc, json::Document>;
  auto value = json::ReadFirst<Doc>(in, kDocument ? json::Numbers::kIntegersKept : json::Numbers::kAllDoubles,
                                    kDocument ? json::kMaxDocumentDepth : json::kMaxDepth);
  if (value.ok()) {
    target = std::move(value).value();
    return {};
  }
  // The reader's reason for stopping goes before the parser's complaint about the cut text. A
  // deadline or the size limit is returned as it is; a plain end gives "EOF" for a blank body and
  // "unexpected EOF" otherwise.
  if (buf.err && buf.err != io::EOF_) return buf.err;
  if (buf.err == io::EOF_) return errors::New(buf.sawValue ? "unexpected EOF" : "EOF");
  const std::string what = value.err().Message();
  // Keeps what follows the first ": ", so "a: b: c" gives "b: c".
  auto colon = what.find(": ");
  return errors::New(colon == std::string::npos ? what : what.substr(colon + 2));
}

// The handler refers to target, which must outlive it. A failed decode leaves target as it was,
// because DecodeOne assigns only on success.
template <class Doc>
ResponseHandler jsonHandler(Doc& target) {
  log::Trace("using json response handler");
  return [&target](Response& resp) -> errors::Error {
    std::string type = resp.header.Get("Content-Type");
    if (type.rfind("application/json", 0) != 0) return errors::WithText(ErrUnsupportedContentType, type);
    if (auto err = DecodeOne(resp.Body(), target)) return errors::Wrap("decode response", err);
    return {};
  };
}

// The body's length as the response states it. A decoded gzip body has none: the reader
// removes the field.
std::optional<std::size_t> StatedLength(const Response& resp) {
  const std::string text = resp.header.Get("Content-Length");
  std::size_t length = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
  // The whole text must be one number: "12" gives 12, "12x" stops before the end, and a number too
  // large for size_t sets ec.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool ValidMethod(const std::string& method) {
  if (method.empty()) return false;
  for (unsigned char c : method) {
    if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

errors::Result<std::shared_ptr<Client>> NewClient(const std::string& setting) {
  auto dial = NewDialContext(setting);
  if (!dial.ok()) return errors::Wrap("get dial context", dial.err());
  return std::make_shared<Client>(std::move(dial).value());
}

errors::Error Setup() {
  std::lock_guard<std::mutex> lock(setupMu);
  // Tested under the lock, so that two first callers cannot both make a client. A failure below
  // stores nothing, and the next call tries again.
  if (shared.load() != nullptr) return {};
  std::string setting = SettingFromEnvironment();
  if (setting.empty()) {
    auto fallback = DefaultSetting();
    if (!fallback.ok()) {
      log::Error("API client not initialized, is kivo running?");
      return errors::Wrap("failed to create api client", fallback.err());
    }
    setting = fallback.value();
  }
  auto client = NewClient(setting);
  if (!client.ok()) {
    log::Error("API client not initialized, is kivo running?");
    return errors::Wrap("failed to create api client", client.err());
  }
  // Never freed: the shared client lives until the process ends.
  shared.store(new std::shared_ptr<Client>(std::move(client).value()));
  return {};
}

bool ClientExists() { return shared.load() != nullptr; }

std::shared_ptr<Client> SharedClient() {
  auto* p = shared.load();
  return p ? *p : nullptr;
}

errors::Result<Conn> DialEndpoint(Deadline deadline) {
  auto client = SharedClient();
  if (!client) return ErrClientNotInitialized;
  return client->Dial(deadline);
}

void SetRequestTimeout(Clock::duration timeout) { requestTimeout.store(timeout.count()); }
Clock::duration RequestTimeout() { return Clock::duration(requestTimeout.load()); }

ResponseHandler responseHandlerJSON(nlohmann::json& target) { return jsonHandler(target); }
ResponseHandler responseHandlerJSON(json::Document& target) { return jsonHandler(target); }

ResponseHandler responseHandlerIO(io::Writer& out) {
  log::Trace("using io response handler");
  return [&out](Response& resp) -> errors::Error {
    if (auto length = StatedLength(resp)) out.Expect(*length);
    if (auto err = io::Copy(out, resp.Body())) return errors::Wrap("read response body", err);
    return {};
  };
}

errors::Error Do(const std::string& method, const std::string& url, io::Reader* body,
                 const ResponseHandler& handler, std::function<void()> whileAnswering) {
  if (auto err = Setup()) return err;
  auto parsed = ParseURL(url);
  if (!parsed.ok()) return errors::Wrap("parse url", parsed.err());
  Request req;
  req.url = parsed.value();
  if (req.url.scheme.empty()) req.url.scheme = "http";
  if (req.url.host.empty() && req.url.opaque.empty()) req.url.host = "api";
  // A fixed point in time: dumping the request body, waiting for the answer and reading it all
  // draw on the same allowance.
  req.deadline = Clock::now() + RequestTimeout();
  if (!ValidMethod(method)) {
    return errors::Wrap("create request", errors::New("net/http: invalid method \"" + method + "\""));
  }
  req.method = method;
  // Reading the text here uses up the caller's reader but makes the length known and lets a
  // redirect send the body again. A null body fails the cast and becomes a null streamBody.
  if (auto* text = dynamic_cast<io::StringReader*>(body)) {
    auto all = io::ReadAll(*text);
    if (!all.ok()) return errors::Wrap("create request", all.err());
    req.memoryBody = std::move(all).value();
  } else {
    req.streamBody = body;
  }
  req.header.Set("User-Agent", version::UserAgent);
  req.whileAnswering = std::move(whileAnswering);
  // Declared outside debugRequest because req holds only a plain pointer to its stream body: a
  // reader left here must live until the request is sent.
  std::unique_ptr<io::Reader> dumpedBody;
  debugRequest(req, dumpedBody);

  auto sent = SharedClient()->Do(std::move(req));
  if (!sent.ok()) return errors::Wrap("client request", sent.err());
  std::unique_ptr<Response> resp = std::move(sent).value();
  debugResponse(*resp);
  // Runs whatever the status, so the body of a 404 still reaches the caller. The handler's own
  // error hides the status, and any status but 200, even 201 or 204, is an error afterwards.
  if (auto err = handler(*resp)) return err;
  if (resp->statusCode != 200) return errors::WithNumber(ErrHTTPStatusNotOK, resp->statusCode);
  return {};
}

errors::Error DoRequest(const std::string& method, const std::string& url, io::Writer& out,
                        io::Reader* body) {
  return Do(method, url, body, responseHandlerIO(out));
}

errors::Error DoRequestJSON(const std::string& method, const std::string& url,
                            nlohmann::json& target, io::Reader* body) {
  return Do(method, url, body, responseHandlerJSON(target));
}

errors::Error DoRequestJSON(const std::string& method, const std::string& url,
                            json::Document& target, io::Reader* body, std::function<void()> whileAnswering) {
  return Do(method, url, body, responseHandlerJSON(target), std::move(whileAnswering));
}

}  // namespace kivo::api
