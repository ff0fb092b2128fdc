// URLs as the API client reads and writes them: endpoint settings and request URLs.
//
// Parsing follows the usual generic-URI split (scheme, authority, path, query, fragment)
// with lower-cased schemes; the path is kept as written so that the request line carries
// what the caller typed, and is escaped only where HTTP forbids the raw character.
#pragma once

#include <string>
#include <string_view>

#include "lib/errors/errors.h"

namespace kivo::api {

struct URL {
  std::string scheme;    // lower case; empty when the text had none
  std::string opaque;    // "localhost:8080" leaves scheme "localhost", opaque "8080"
  std::string userinfo;  // kept only so that String() gives the text back
  bool hasAuthority = false;
  std::string host;      // host with optional ":port", as written
  std::string path;      // as written (escapes kept)
  std::string rawQuery;  // without '?'
  bool forceQuery = false;
  std::string fragment;  // without '#'

  // The URL written out again ("version" with host api gives http://api/version).
  std::string String() const;
  // Path and query as they go into the request line ("/" when the path is empty).
  std::string RequestURI() const;
  // The host without its port (brackets of an IPv6 literal removed).
  std::string Hostname() const;
  // The port, or empty.
  std::string Port() const;
  // The path with its percent escapes decoded.
  std::string DecodedPath() const;
};

// Parses text; the error reads `parse "TEXT": reason`.
errors::Result<URL> ParseURL(std::string_view text);

// Resolves a reference (a redirect's Location) against base.
errors::Result<URL> ResolveReference(const URL& base, std::string_view reference);

}  // namespace kivo::api
