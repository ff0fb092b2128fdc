// The URL parser and the reference resolution that a redirect's Location reaches.
//
// Input: the base URL and the reference, split at the first line feed (no line feed: the
// whole input is both). Properties:
// - a URL that parses writes out (String) to a text that parses to the same URL text again
//   (unless it has no host and a path beginning with "//", which no written form can hold);
// - a port that parses names at most 65535, and the host part keeps it as written;
// - resolving a reference against a base with scheme and host (as every request URL has)
//   gives a URL that writes out and parses
//   again to itself, keeps the base's scheme unless the reference has one, and, where the
//   reference brings a path, leaves no "." or ".." segment in a path that begins with a slash;
// - resolving such an absolute result again against the same base changes nothing.
#include <algorithm>
#include <string>

#include "check.h"
#include "pkg/api/url.h"

namespace {

using kivo::api::ParseURL;
using kivo::api::ResolveReference;
using kivo::api::URL;

void CheckRoundTrip(const URL& url, std::string_view from) {
  // A path that begins with "//" cannot be written without an authority before it; kivo
  // writes a URL only once it has a host (a request fills in "api").
  if (url.host.empty() && url.path.rfind("//", 0) == 0) return;
  const std::string written = url.String();
  auto again = ParseURL(written);
  FUZZ_CHECK(again.ok(), "written URL parses: " + written + " from " + std::string(from));
  FUZZ_CHECK(again.value().String() == written, "writes out the same: " + written);
  unsigned long value = 0;
  for (char c : url.Port()) {
    FUZZ_CHECK(c >= '0' && c <= '9', "port digits: " + url.Port());
    value = std::min(value * 10 + static_cast<unsigned long>(c - '0'), 1000000ul);
  }
  FUZZ_CHECK(value <= 65535, "port range: " + url.Port());
}

bool HasDotSegment(const std::string& path) {
  std::size_t at = 0;
  while (at <= path.size()) {
    const std::size_t next = path.find('/', at);
    const std::string segment = path.substr(at, next == std::string::npos ? std::string::npos : next - at);
    // The last segment may be a dot only when it is the whole of a relative path.
    if ((segment == "." || segment == "..") && at > 0) return true;
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = AsText(data, size);
  const std::size_t split = input.find('\n');
  const std::string_view baseText = input.substr(0, split);
  const std::string_view refText = split == std::string_view::npos ? input : input.substr(split + 1);

  auto base = ParseURL(baseText);
  if (base.ok()) CheckRoundTrip(base.value(), baseText);
  auto ref = ParseURL(refText);
  if (ref.ok()) CheckRoundTrip(ref.value(), refText);
  // A request URL always has a scheme and a host: those are the bases a Location meets.
  if (!base.ok() || base.value().scheme.empty() || base.value().host.empty()) return 0;

  auto resolved = ResolveReference(base.value(), refText);
  FUZZ_CHECK(resolved.ok() == ref.ok(), "resolution fails exactly when the reference does not parse");
  if (!resolved.ok()) return 0;
  const URL& out = resolved.value();
  CheckRoundTrip(out, refText);
  FUZZ_CHECK(out.scheme == (ref.value().scheme.empty() ? base.value().scheme : ref.value().scheme),
             "scheme of the result: " + out.String());
  const URL& r = ref.value();
  const bool pathResolved = !r.scheme.empty() || r.hasAuthority || !r.path.empty();
  if (pathResolved && !out.path.empty() && out.path[0] == '/' && out.opaque.empty()) {
    FUZZ_CHECK(!HasDotSegment(out.path), "dot segments left in " + out.path);
  }
  if (pathResolved && !out.scheme.empty() && out.opaque.empty()) {
    auto again = ResolveReference(base.value(), out.String());
    FUZZ_CHECK(again.ok() && again.value().String() == out.String(), "an absolute result resolves to itself: " + out.String());
  }
  return 0;
}
