/*
 * Pins down how ParseURL splits a text, which texts it refuses and in what words, and how
 * ResolveReference merges a redirect target with its base. Where a table drives the test, a new
 * case is one more row. The written-back column closes the loop: what was parsed must come out of
 * String() again, apart from the few normalisations the rows show.
 */
#include "pkg/api/url.h"

#include <gtest/gtest.h>

namespace kivo::api {
namespace {

// The last column differs from the first in two rows only: HTTP comes back as http while the host
// keeps its capitals, and the blank in "/a b" stays raw in path and becomes %20 only when written
// out.
TEST(ParseURLTest, SplitsAndWritesBack) {
  struct Case {
    std::string in, scheme, host, path, query, out;
  } cases[] = {
      {"http://api/commands", "http", "api", "/commands", "", "http://api/commands"},
      {"/version", "", "", "/version", "", "/version"},
      {"version", "", "", "version", "", "version"},
      {"HTTP://Example.com:8080/a?x=1&y", "http", "Example.com:8080", "/a", "x=1&y", "http://Example.com:8080/a?x=1&y"},
      {"unix:///run/kivo.sock", "unix", "", "/run/kivo.sock", "", "unix:///run/kivo.sock"},
      {"tcp://127.0.0.1:9000", "tcp", "127.0.0.1:9000", "", "", "tcp://127.0.0.1:9000"},
      {"http://[::1]:80/x", "http", "[::1]:80", "/x", "", "http://[::1]:80/x"},
      {"/a b", "", "", "/a b", "", "/a%20b"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.err().Message();
    EXPECT_EQ(u.value().scheme, c.scheme) << c.in;
    EXPECT_EQ(u.value().host, c.host) << c.in;
    EXPECT_EQ(u.value().path, c.path) << c.in;
    EXPECT_EQ(u.value().rawQuery, c.query) << c.in;
    EXPECT_EQ(u.value().String(), c.out) << c.in;
  }
}

// Without "//" after the colon there is no authority, so the port lands in opaque and host stays
// empty; a caller that wants a host has to write a scheme first.
TEST(ParseURLTest, SchemeWithoutSlashesIsOpaque) {
  auto u = ParseURL("localhost:8080");
  ASSERT_TRUE(u.ok());
  EXPECT_EQ(u.value().scheme, "localhost");
  EXPECT_EQ(u.value().opaque, "8080");
  EXPECT_EQ(u.value().host, "");
}

// Ports are judged by value, not by length: 65535 is the highest possible, and 65536 or 65537 kept
// in 16 bits would wrap to 0 or 1. The row with many leading zeros holds 65537. In the last row
// the control byte is expected as the four printable characters \x01.
TEST(ParseURLTest, RefusesMalformedText) {
  struct Case {
    std::string in, error;
  } cases[] = {
      {"http://[::1", "parse \"http://[::1\": missing ']' in host"},
      {"http://host:port/", "parse \"http://host:port/\": invalid port \":port\" after host"},
      {"http://h:65536/", "parse \"http://h:65536/\": invalid port \":65536\" after host"},
      {"tcp://127.0.0.1:99999", "parse \"tcp://127.0.0.1:99999\": invalid port \":99999\" after host"},
      {"http://[::1]:100000", "parse \"http://[::1]:100000\": invalid port \":100000\" after host"},
      {"http://h:000000000000000000065537", "parse \"http://h:000000000000000000065537\": invalid port "
                                            "\":000000000000000000065537\" after host"},
      {"http://a b/", "parse \"http://a b/\": invalid character \" \" in host name"},
      {":foo", "parse \":foo\": missing protocol scheme"},
      {"/x%zz", "parse \"/x%zz\": invalid URL escape \"%zz\""},
      {"a:b/c\x01", "parse \"a:b/c\\x01\": net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    auto u = ParseURL(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.err().Message(), c.error);
  }
}

TEST(ParseURLTest, RequestURIAndHostParts) {
  auto u = ParseURL("http://example.com:8080").value();
  EXPECT_EQ(u.RequestURI(), "/");
  EXPECT_EQ(u.Hostname(), "example.com");
  EXPECT_EQ(u.Port(), "8080");
  auto v6 = ParseURL("https://[::1]/p?q").value();
  EXPECT_EQ(v6.Hostname(), "::1");
  // The colons inside the brackets belong to the address and must not be taken for a port
  // separator.
  EXPECT_EQ(v6.Port(), "");
  EXPECT_EQ(v6.RequestURI(), "/p?q");
  EXPECT_EQ(ParseURL("unix:///run/a%20b.sock").value().DecodedPath(), "/run/a b.sock");
}

// The base path is /a/b/c, so "d" replaces the last segment and "../d" climbs one level to /a/d.
// The base query q=1 survives in none of the rows, not even where "?n=2" keeps the whole path.
TEST(ResolveReferenceTest, FollowsRedirectLocations) {
  auto base = ParseURL("http://api/a/b/c?q=1").value();
  struct Case {
    std::string ref, out;
  } cases[] = {
      {"/x", "http://api/x"},
      {"d", "http://api/a/b/d"},
      {"../d?z", "http://api/a/d?z"},
      {"//other:81/y", "http://other:81/y"},
      {"https://h/z", "https://h/z"},
      {"?n=2", "http://api/a/b/c?n=2"},
  };
  for (const auto& c : cases) {
    auto r = ResolveReference(base, c.ref);
    ASSERT_TRUE(r.ok()) << c.ref;
    EXPECT_EQ(r.value().String(), c.out) << c.ref;
  }
}

}  // namespace
}  // namespace kivo::api
