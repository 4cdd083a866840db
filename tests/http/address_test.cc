/*
 * Feeds tables of inputs to the path and listen-address functions and compares the exact text that
 * comes back. Paths go through CleanPath and EscapePath, which need no server. Addresses go
 * through ResolveListenAddress, which gives either an address with a port or a status whose
 * message is compared word for word.
 */
#include <gtest/gtest.h>

#include "http/clean_path.h"
#include "http/listen_address.h"

namespace moltrix::http {
namespace {

// A trailing slash survives only where the input ends in one: "/a/b/../" gives "/a/", but
// "/a/b/.." gives "/a". Extra ".." at the root is dropped, and "..." or "..a" is an ordinary name.
TEST(CleanPathTest, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "/"},
      {"/", "/"},
      {"/metrics", "/metrics"},
      {"metrics", "/metrics"},
      {"/metrics/", "/metrics/"},
      {"//metrics", "/metrics"},
      {"/a//b///c", "/a/b/c"},
      {"/./a/./b/.", "/a/b"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/../../a", "/a"},
      {"/x/../metrics", "/metrics"},
      {"/a/../..", "/"},
      {"/a/...", "/a/..."},
      {"/..a/b", "/..a/b"},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
}

// Escaping works on bytes, so the two-byte character becomes two escapes, while '/' stays as the
// separator.
TEST(CleanPathTest, Escapes) { EXPECT_EQ(EscapePath("/a b/\xc3\xa9?#"), "/a%20b/%C3%A9%3F%23"); }

// An empty address means port 80, yet ":" means port 0.
TEST(ListenAddressTest, Accepted) {
  struct Case {
    const char* in;
    const char* ip;
    uint16_t port;
    const char* shown;
  } cases[] = {
      {":9460", "", 9460, ":9460"},
      {"", "", 80, ":80"},
      {":http", "", 80, ":80"},
      {"127.0.0.1:9460", "127.0.0.1", 9460, "127.0.0.1:9460"},
      {"[::1]:9460", "::1", 9460, "[::1]:9460"},
      {"[::]:0", "::", 0, "[::]:0"},
      {":", "", 0, ":0"},
      {"localhost:65535", "127.0.0.1", 65535, "127.0.0.1:65535"},
  };
  for (const Case& c : cases) {
    auto got = ResolveListenAddress(c.in);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.status().message();
    EXPECT_EQ(got->ip, c.ip) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
    EXPECT_EQ(got->String(), c.shown) << c.in;
  }
}

// Errors about the shape of the address quote it whole; a bad port number is quoted alone.
TEST(ListenAddressTest, Refused) {
  struct Case {
    const char* in;
    const char* error;
  } cases[] = {
      {"9460", "listen tcp: address 9460: missing port in address"},
      {"::1:9460", "listen tcp: address ::1:9460: too many colons in address"},
      {"[::1]", "listen tcp: address [::1]: missing port in address"},
      {"[::1:9460", "listen tcp: address [::1:9460: missing ']' in address"},
      {"[::1]x:9460", "listen tcp: address [::1]x:9460: missing port in address"},
      {"a]:9460", "listen tcp: address a]:9460: unexpected ']' in address"},
      {":65536", "listen tcp: address 65536: invalid port"},
      {":123456789012", "listen tcp: address 123456789012: invalid port"},
      {":no-such-service", "listen tcp: lookup tcp/no-such-service: unknown port"},
      {"no-such-host.invalid:9460", "listen tcp: lookup no-such-host.invalid: no such host"},
  };
  for (const Case& c : cases) {
    auto got = ResolveListenAddress(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.status().message(), c.error);
  }
}

}  // namespace
}  // namespace moltrix::http
