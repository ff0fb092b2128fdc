/*
 * Parses URLs, writes them back as text and resolves references such as redirect targets against a
 * base. ParseURL cuts the text from the outside in: fragment, scheme, query, authority, then path.
 * The parts stay in their escaped form; String and RequestURI escape only raw characters that may
 * not appear, and DecodedPath decodes the path on request. ResolveReference parses its reference
 * with ParseURL, fills the gaps from the base and removes dot segments from the path.
 */
#include "pkg/api/url.h"

#include <cctype>
#include <vector>

#include "lib/errors/quote.h"

namespace kivo::api {
namespace {

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Expects a character that IsHex has accepted; 'b' and 'B' both give 11.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
}

errors::Error ParseError(std::string_view text, const std::string& reason) {
  return errors::New("parse " + errors::Quote(text) + ": " + reason);
}

// Checks percent escapes; returns the bad escape or empty.
std::string BadEscape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // An escape needs two characters after the percent sign, so "a%4" fails and yields "%4", while
    // "%zz" fails on its digits.
    if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) {
      return std::string(text.substr(i, 3));
    }
    i += 2;
  }
  return {};
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // "%2F" becomes 2 * 16 + 15 = 47, a slash. A malformed escape is copied as it stands, and
    // output is not scanned again, so "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Characters that may not appear raw in a request line or header.
bool NeedsEscape(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return true;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

// The percent sign is not among the escaped characters, so existing escapes are not doubled: "a
// b%20c" becomes "a%20b%20c". The loop variable is unsigned so that bytes from 0x80 up compare and
// shift as positive values.
std::string EscapeRaw(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (NeedsEscape(c)) {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

// Empty, or a colon and a port number (digits naming at most 65535; an empty number
// means the scheme's default).
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  unsigned long value = 0;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    // Checking after each digit keeps value at 655,359 or less, so a long run of digits cannot
    // overflow it.
    if (value > 65535) return false;
  }
  return true;
}

errors::Error CheckHost(std::string_view whole, std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    auto close = host.rfind(']');
    if (close == std::string_view::npos) return ParseError(whole, "missing ']' in host");
    // For "[::1]:8080" this is ":8080". The colons inside the brackets belong to the address, so
    // the port is looked for only after the closing one.
    auto port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return ParseError(whole, "invalid port " + errors::Quote(port) + " after host");
    }
    return {};
  }
  auto colon = host.rfind(':');
  if (colon != std::string_view::npos && !ValidOptionalPort(host.substr(colon))) {
    return ParseError(whole, "invalid port " + errors::Quote(host.substr(colon)) + " after host");
  }
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~!$&'()*+,;=:[]%").find(c) != std::string_view::npos;
    if (!ok) return ParseError(whole, "invalid character " + errors::Quote(std::string(1, c)) + " in host name");
  }
  // The character check above lets the percent sign through, so its escapes are verified
  // separately.
  if (auto bad = BadEscape(host); !bad.empty()) {
    return ParseError(whole, "invalid URL escape " + errors::Quote(bad));
  }
  return {};
}

// Splits "scheme:rest"; a text without a valid scheme has none.
errors::Error SplitScheme(std::string_view whole, std::string_view text, std::string& scheme,
                          std::string_view& rest) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c))) continue;
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return ParseError(whole, "missing protocol scheme");
      scheme.clear();
      for (char s : text.substr(0, i)) scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s))));
      rest = text.substr(i + 1);
      return {};
    }
    break;
  }
  scheme.clear();
  rest = text;
  return {};
}

std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  bool absolute = !path.empty() && path[0] == '/';
  if (absolute) pos = 1;
  bool trailingSlash = false;
  // The equality lets one more round run after a final slash: "/a/" yields "a" and an empty
  // segment, which puts the slash back when joined.
  while (pos <= path.size()) {
    auto next = path.find('/', pos);
    std::string segment = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    trailingSlash = false;
    if (segment == "..") {
      // Surplus ".." segments are dropped at the root, so "/../x" becomes "/x". A final ".."
      // leaves a directory, so "/a/b/.." becomes "/a/".
      if (!out.empty()) out.pop_back();
      trailingSlash = true;
    } else if (segment == ".") {
      trailingSlash = true;
    } else {
      out.push_back(segment);
    }
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  std::string result = absolute ? "/" : "";
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i > 0) result.push_back('/');
    result += out[i];
  }
  if (trailingSlash && (result.empty() || result.back() != '/')) result.push_back('/');
  return result;
}

}  // namespace

errors::Result<URL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      return ParseError(text, "net/url: invalid control character in URL");
    }
  }
  URL u;
  std::string_view rest = text;
  // The fragment goes first because it may itself contain a colon, question mark or slash.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  // rest is both input and output here; that works because SplitScheme takes its text by value.
  if (auto err = SplitScheme(text, rest, u.scheme, rest)) return err;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    // Remembers a bare question mark, so that "/x?" is written back with it.
    u.forceQuery = u.rawQuery.empty();
    rest = rest.substr(0, q);
  }
  if (rest.empty() || rest[0] != '/') {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      return u;
    }
    auto slash = rest.find('/');
    // Without a scheme, "1a:b/c" would be ambiguous and is refused; a colon after the first slash
    // is fine.
    if (rest.substr(0, slash).find(':') != std::string_view::npos) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.substr(0, 2) == "//" && (!u.scheme.empty() || rest.substr(0, 3) != "///")) {
    std::string_view authority = rest.substr(2);
    auto slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    // The last '@' separates the host, so "a@b@api" has the user information "a@b".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    if (auto err = CheckHost(text, authority)) return err;
    u.hasAuthority = true;
    u.host = std::string(authority);
  }
  if (auto bad = BadEscape(rest); !bad.empty()) {
    return ParseError(text, "invalid URL escape " + errors::Quote(bad));
  }
  u.path = std::string(rest);
  return u;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || !userinfo.empty()) {
      if (!host.empty() || !path.empty() || !userinfo.empty()) out += "//";
      if (!userinfo.empty()) out += userinfo + "@";
      out += host;
    }
    if (!path.empty() && path[0] != '/' && !host.empty()) out += "/";
    out += EscapeRaw(path);
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + EscapeRaw(rawQuery);
  if (!fragment.empty()) out += "#" + fragment;
  return out;
}

std::string URL::RequestURI() const {
  std::string out = opaque.empty() ? EscapeRaw(path) : opaque;
  if (out.empty() || (out[0] != '/' && opaque.empty())) out = "/" + out;
  if (forceQuery || !rawQuery.empty()) out += "?" + EscapeRaw(rawQuery);
  return out;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    // "[::1]:8080" gives "::1": close is 4, so three characters are taken from position 1.
    auto close = h.find(']');
    return std::string(h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  auto colon = h.rfind(':');
  return std::string(h.substr(0, colon));
}

std::string URL::Port() const {
  std::string_view h = host;
  auto close = h.rfind(']');
  auto colon = h.rfind(':');
  if (colon == std::string_view::npos) return {};
  // In "[::1]" the last colon lies inside the brackets and does not start a port.
  if (close != std::string_view::npos && colon < close) return {};
  return std::string(h.substr(colon + 1));
}

std::string URL::DecodedPath() const { return Unescape(path); }

errors::Result<URL> ResolveReference(const URL& base, std::string_view reference) {
  auto parsed = ParseURL(reference);
  if (!parsed.ok()) return parsed.err();
  URL ref = std::move(parsed).value();
  // A reference with its own scheme is complete and takes nothing from the base.
  if (!ref.scheme.empty()) {
    ref.path = RemoveDotSegments(ref.path);
    return ref;
  }
  URL out = base;
  out.fragment = ref.fragment;
  // Only the scheme is kept from the base, so "//other/p" on an https base stays https.
  if (ref.hasAuthority) {
    out.host = ref.host;
    out.userinfo = ref.userinfo;
    out.path = RemoveDotSegments(ref.path);
    out.rawQuery = ref.rawQuery;
    out.forceQuery = ref.forceQuery;
    return out;
  }
  // A reference of just "#f" keeps the base's path and query; "?q" replaces the query alone.
  if (ref.path.empty()) {
    if (!ref.rawQuery.empty() || ref.forceQuery) {
      out.rawQuery = ref.rawQuery;
      out.forceQuery = ref.forceQuery;
    }
    return out;
  }
  out.rawQuery = ref.rawQuery;
  out.forceQuery = ref.forceQuery;
  if (ref.path[0] == '/') {
    out.path = RemoveDotSegments(ref.path);
  } else {
    std::string dir = base.path;
    auto slash = dir.rfind('/');
    // The base's last segment is replaced: on "/a/b", "c" gives "/a/c" and "../c" gives "/c". A
    // base without a path counts as the root.
    dir = slash == std::string::npos ? "/" : dir.substr(0, slash + 1);
    out.path = RemoveDotSegments(dir + ref.path);
  }
  return out;
}

}  // namespace kivo::api
