/*
 * Checks the two halves of basic authentication: taking user and password out of a header value,
 * and comparing a password with a stored bcrypt hash. The hashes are made at run time with the
 * system's crypt functions. One PasswordCheck then answers the same questions twice, so that
 * computed and remembered answers must agree.
 */
#include "http/basic_auth.h"

#include <crypt.h>
#include <gtest/gtest.h>

namespace moltrix::http {
namespace {

// The scheme matches in either case and extra spaces around the encoded part are accepted, but a
// space inside it is not.
TEST(BasicAuthTest, AuthorizationValues) {
  struct Case {
    std::string value;
    std::optional<std::pair<std::string, std::string>> expected;
  } cases[] = {
      {"Basic YWxpY2U6c2VjcmV0", {{"alice", "secret"}}},
      {"BASIC  YWxpY2U6c2VjcmV0 ", {{"alice", "secret"}}},
      {"Basic YWxpY2U6YTpi", {{"alice", "a:b"}}},  // the password may hold ':'
      {"Basic OnNlY3JldA==", {{"", "secret"}}},
      {"Basic YWxpY2U6", {{"alice", ""}}},
      {"Basic YWxpY2U=", std::nullopt},           // no ':'
      {"Basic YWxpY2U6c2VjcmV0=", std::nullopt},  // bad padding
      {"Basic YWxpY2U6c2VjcmV", std::nullopt},    // cut short
      {"Basic YWxp Y2U6", std::nullopt},
      {"Basic", std::nullopt},
      {"Bearer YWxpY2U6c2VjcmV0", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<Credentials> got = ParseBasicAuthorization(c.value);
    // Both sides must agree on having a value before either is dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.value;
    if (got) {
      EXPECT_EQ(got->user, c.expected->first) << c.value;
      EXPECT_EQ(got->password, c.expected->second) << c.value;
    }
  }
}

TEST(BasicAuthTest, HashesOfEveryBcryptPrefixAndTheCacheKeepsThemApart) {
  // Hashes of "secret" as htpasswd ($2y$) and other tools ($2a$, $2b$) write them.
  std::vector<std::pair<std::string, std::string>> users;
  for (const char* prefix : {"$2a$", "$2b$", "$2y$"}) {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // Cost 4 is the lowest bcrypt allows, which keeps the test fast.
    ASSERT_NE(crypt_gensalt_rn(prefix, 4, nullptr, 0, setting, sizeof setting), nullptr) << prefix;
    crypt_data data{};
    // The third character tells the users apart: "$2a$" gives "usera".
    users.emplace_back(std::string("user") + prefix[2],
                       crypt_rn("secret", setting, &data, sizeof data));
    ASSERT_EQ(users.back().second.rfind(prefix, 0), 0u);
  }
  PasswordCheck check(users);
  for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
    for (const auto& [user, hash] : users) {
      EXPECT_TRUE(check.Verify(user, "secret")) << user;
      EXPECT_FALSE(check.Verify(user, "secreT")) << user;
      // Seven bytes, the last a NUL: a comparison that stopped at the NUL would wrongly accept it.
      EXPECT_FALSE(check.Verify(user, std::string("secret\0", 7))) << user;
    }
  }
  EXPECT_FALSE(check.Verify("nobody", "secret"));
  EXPECT_FALSE(check.Verify("", ""));
  EXPECT_FALSE(PasswordCheck({}).Verify("usera", "secret"));
}

}  // namespace
}  // namespace moltrix::http
