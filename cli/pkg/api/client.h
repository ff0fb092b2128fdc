// The shared API client and plain requests to the desktop application.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "lib/errors/errors.h"
#include "lib/io/io.h"
#include "pkg/api/dialer.h"
#include "pkg/api/transport.h"

namespace kivo::api {

// "http status not ok": a response's status is not 200.
extern const errors::Error ErrHTTPStatusNotOK;
// "unsupported content type": the JSON handler got another content type.
extern const errors::Error ErrUnsupportedContentType;

// Makes sure the shared API client exists (never dials).
errors::Error Setup();
// True once Setup succeeded in this process.
bool ClientExists();
// The shared client, or nullptr before Setup succeeded.
std::shared_ptr<Client> SharedClient();

// A client whose connections all go to the endpoint the setting names.
errors::Result<std::shared_ptr<Client>> NewClient(const std::string& setting);

// Takes the received response; reads its body as it likes.
using ResponseHandler = std::function<errors::Error(Response& response)>;
// Decodes one JSON value from a response whose Content-Type begins "application/json".
ResponseHandler responseHandlerJSON(nlohmann::json& target);
// The same, into an ordered document that keeps integer literals apart (descriptors).
ResponseHandler responseHandlerJSON(nlohmann::ordered_json& target);
// Copies the whole body to out.
ResponseHandler responseHandlerIO(io::Writer& out);

// Sends a request through the shared client and hands the response to the handler. url is
// absolute or a path (scheme "http" and host "api" are filled in). body may be nullptr;
// an io::StringReader body goes out with its length, any other reader chunked.
// whileAnswering, if given, runs as the request's own does (see Request).
errors::Error Do(const std::string& method, const std::string& url, io::Reader* body,
                 const ResponseHandler& handler, std::function<void()> whileAnswering = nullptr);
// Sends a request and copies the response body to out. body may be nullptr.
errors::Error DoRequest(const std::string& method, const std::string& url, io::Writer& out,
                        io::Reader* body);
// Sends a request and decodes the JSON response into target. body may be nullptr.
errors::Error DoRequestJSON(const std::string& method, const std::string& url,
                            nlohmann::json& target, io::Reader* body);
errors::Error DoRequestJSON(const std::string& method, const std::string& url,
                            nlohmann::ordered_json& target, io::Reader* body,
                            std::function<void()> whileAnswering = nullptr);

// The deadline of each plain request, 60 seconds unless a test shortens it.
void SetRequestTimeout(Clock::duration timeout);
Clock::duration RequestTimeout();

}  // namespace kivo::api
