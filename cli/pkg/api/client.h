// The shared API client and plain requests to the desktop application.
// (Contract header: the api branch fills in the implementation and may add to it.)
#pragma once

#include <string>

#include "lib/errors/errors.h"
#include "lib/io/io.h"

namespace kivo::api {

// Makes sure the shared API client exists (never dials).
errors::Error Setup();
// True once Setup succeeded in this process.
bool ClientExists();

// Sends a request and copies the response body to out. body may be nullptr.
errors::Error DoRequest(const std::string& method, const std::string& url, io::Writer& out,
                        io::Reader* body);

}  // namespace kivo::api
