/*
 * Feeds web config texts to ParseWebConfig and file paths to LoadWebConfig, and checks the
 * settings, warnings and error messages that come back. The first test sets keys of all sections
 * at once, the second covers defaults and empty texts, the third runs a table of faulty texts, and
 * the last two go through the file system. Whether a result is good is asserted before its value
 * is used, so a text that is wrongly refused ends the test there instead of reading a value that
 * is not present.
 */
#include "webcfg/web_config.h"

#include <gtest/gtest.h>

#include <string>

namespace moltrix::webcfg {
namespace {

using http::ClientAuth;
using http::TlsVersion;

// The folder of this path is what relative file names are resolved against, and the path itself
// opens each error message. The texts come from the tests, not from a file there.
constexpr const char* kPath = "/etc/moltrix/web.yml";
// A well-formed hash (of "secret", cost 4).
constexpr const char* kHash = "$2y$04$1.wQB3BA6b6VqAVeYUMiVeczyq083xDoPJwMwRWD3ShhUlHMqm1xu";

// Values are chosen to differ from the defaults where it matters, such as TLS13 against a default
// minimum of TLS12, and false for prefer_server_cipher_suites against true. A key that was
// accepted but ignored would therefore show.
TEST(WebConfigTest, EveryKeyOfTheFormatIsRead) {
  // The hash is joined in from kHash, so the text parsed and the value expected for alice cannot
  // drift apart.
  const std::string yaml = std::string(R"(
tls_server_config:
  cert_file: tls/server.crt
  key_file: /abs/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca.crt
  client_allowed_sans: [scraper.example, 10.0.0.1]
  min_version: TLS13
  max_version: TLS13
  cipher_suites: [TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, TLS_AES_256_GCM_SHA384]
  prefer_server_cipher_suites: false
  curve_preferences: [CurveP256, X25519]
http_server_config:
  http2: false
  headers:
    Strict-Transport-Security: max-age=31536000
    X-Frame-Options: deny
    X-XSS-Protection: ""
basic_auth_users:
  alice: )") + kHash + R"(
rate_limit:
  interval: 1m30s
  burst: 20
)";
  Result<WebConfig> got = ParseWebConfig(yaml, kPath);
  ASSERT_TRUE(got.ok()) << got.status().message();
  const http::WebSettings& s = got->settings;
  ASSERT_TRUE(s.tls.has_value());
  EXPECT_EQ(s.tls->cert_file, "/etc/moltrix/tls/server.crt");  // next to the file
  // An absolute path stays as written, while ca.crt below gets the folder of kPath put in front.
  EXPECT_EQ(s.tls->key_file, "/abs/server.key");
  EXPECT_EQ(s.tls->client_ca_file, "/etc/moltrix/ca.crt");
  EXPECT_EQ(s.tls->client_auth, ClientAuth::kRequireAndVerify);
  EXPECT_EQ(s.tls->client_allowed_sans, (std::vector<std::string>{"scraper.example", "10.0.0.1"}));
  EXPECT_EQ(s.tls->min_version, TlsVersion::kTls13);
  EXPECT_EQ(s.tls->max_version, TlsVersion::kTls13);
  // One list in the text is split in two by TLS version. The TLS 1.2 suite comes back under its
  // OpenSSL name, so TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256 turns into ECDHE-RSA-AES128-GCM-SHA256,
  // while the TLS 1.3 suite keeps its name.
  EXPECT_EQ(s.tls->ciphers_tls12, std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256"});
  EXPECT_EQ(s.tls->ciphers_tls13, std::vector<std::string>{"TLS_AES_256_GCM_SHA384"});
  EXPECT_FALSE(s.tls->prefer_server_ciphers);
  // CurveP256 turns into P-256 and X25519 stays the same; the order of the list, which states a
  // preference, is kept.
  EXPECT_EQ(s.tls->curves, (std::vector<std::string>{"P-256", "X25519"}));
  // A blank header value is not sent.
  EXPECT_EQ(s.headers, (std::vector<http::Header>{{"Strict-Transport-Security", "max-age=31536000"},
                                                  {"X-Frame-Options", "deny"}}));
  ASSERT_EQ(s.users.size(), 1u);
  EXPECT_EQ(s.users[0], (std::pair<std::string, std::string>{"alice", kHash}));
  // The units add up: 1m30s is 60 + 30 = 90 seconds.
  EXPECT_EQ(s.rate_limit.interval, std::chrono::seconds(90));
  EXPECT_EQ(s.rate_limit.burst, 20);
  // Turning http2 off is accepted with a warning that names the key. The exact count also shows
  // that nothing else in this text brings a warning.
  ASSERT_EQ(got->warnings.size(), 1u);
  EXPECT_NE(got->warnings[0].find("http2"), std::string::npos);
}

TEST(WebConfigTest, DefaultsAndEmptyFiles) {
  Result<WebConfig> tls_only =
      ParseWebConfig("tls_server_config:\n  cert_file: c\n  key_file: k\n", "w.yml");
  ASSERT_TRUE(tls_only.ok()) << tls_only.status().message();
  EXPECT_EQ(tls_only->settings.tls->min_version, TlsVersion::kTls12);
  // A maximum that was left out is kept as kDefault, not as a concrete version, so it can be told
  // from one that was written.
  EXPECT_EQ(tls_only->settings.tls->max_version, TlsVersion::kDefault);
  EXPECT_EQ(tls_only->settings.tls->client_auth, ClientAuth::kNone);
  EXPECT_TRUE(tls_only->settings.tls->prefer_server_ciphers);
  EXPECT_EQ(tls_only->settings.tls->cert_file, "c");  // no directory to take it from
  EXPECT_TRUE(tls_only->warnings.empty());

  // Three kinds of nothing: no text, only a comment, and a section without a value. None of them
  // is an error.
  for (const char* yaml : {"", "# nothing\n", "basic_auth_users:\n"}) {
    Result<WebConfig> empty = ParseWebConfig(yaml, kPath);
    ASSERT_TRUE(empty.ok()) << yaml << empty.status().message();
    EXPECT_FALSE(empty->settings.tls.has_value());
    EXPECT_TRUE(empty->settings.users.empty());
  }
  // An empty TLS section serves plain HTTP, but says so.
  Result<WebConfig> empty_tls = ParseWebConfig("tls_server_config: {}\n", kPath);
  ASSERT_TRUE(empty_tls.ok());
  EXPECT_FALSE(empty_tls->settings.tls.has_value());
  ASSERT_EQ(empty_tls->warnings.size(), 1u);
  // Only these words are looked for, so the rest of the warning can be reworded freely.
  EXPECT_NE(empty_tls->warnings[0].find("plain HTTP"), std::string::npos);
  // Old TLS versions are honoured when asked for, with a warning.
  Result<WebConfig> old = ParseWebConfig(
      "tls_server_config: {cert_file: c, key_file: k, min_version: TLS10, max_version: TLS11}\n",
      kPath);
  ASSERT_TRUE(old.ok()) << old.status().message();
  EXPECT_EQ(old->settings.tls->min_version, TlsVersion::kTls10);
  // Two old versions, TLS10 as minimum and TLS11 as maximum, bring one warning together, not one
  // each.
  EXPECT_EQ(old->warnings.size(), 1u);
}

// Cases built on tls add their lines to a complete section, so the fault under test is the only
// one in it. Some cases pin down less obvious rules: an interval without a burst is refused as a
// burst below 1, and 100000 nested brackets have to come back as an error, not exhaust the stack.
TEST(WebConfigTest, FaultsNameTheFileAndTheField) {
  const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
  struct Case {
    std::string yaml;
    std::string message;  // after "web config file /etc/moltrix/web.yml: "
  } cases[] = {
      {"tls_config: {}\n", "tls_config: unknown key"},
      {tls + "  cert: x\n", "tls_server_config.cert: give either cert or cert_file, not both"},
      {tls + "  bogus: 1\n", "tls_server_config.bogus: unknown key"},
      {"tls_server_config:\n  key_file: k\n", "tls_server_config.cert_file: missing"},
      {"tls_server_config:\n  cert_file: c\n", "tls_server_config.key_file: missing"},
      {tls + "  client_auth_type: Sometimes\n",
       "tls_server_config.client_auth_type: unknown value \"Sometimes\""},
      {tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "tls_server_config.client_ca_file: missing"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca\n"
             "  client_allowed_sans: [a]\n",
       "tls_server_config.client_allowed_sans: needs client_auth_type RequireAnyClientCert"},
      {tls + "  min_version: TLS14\n", "tls_server_config.min_version: unknown version \"TLS14\""},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "tls_server_config.max_version: lower than min_version"},
      {tls + "  cipher_suites: [TLS_FAST]\n",
       "tls_server_config.cipher_suites: unknown cipher suite \"TLS_FAST\""},
      {tls + "  cipher_suites: TLS_AES_128_GCM_SHA256\n",
       "tls_server_config.cipher_suites: expected a list of texts"},
      {tls + "  curve_preferences: [P256]\n",
       "tls_server_config.curve_preferences: unknown curve \"P256\""},
      {tls + "  prefer_server_cipher_suites: maybe\n",
       "tls_server_config.prefer_server_cipher_suites: expected true or false"},
      {"http_server_config:\n  http2: maybe\n", "http_server_config.http2: expected true or false"},
      {"http_server_config:\n  headers:\n    Server: moltrix\n",
       "http_server_config.headers.Server: this header cannot be set here"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: always\n",
       "http_server_config.headers.X-Frame-Options: must be deny or sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "http_server_config.headers.X-Content-Type-Options: must be nosniff"},
      {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
       "http_server_config.headers.Content-Security-Policy: a header value must be one line"},
      {"basic_auth_users:\n  alice: plaintext-password\n",
       "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  alice: $1$abcdefgh$0123456789012345678901\n",
       "basic_auth_users.alice: not a bcrypt hash"},
      {"basic_auth_users:\n  \"a:b\": x\n", "basic_auth_users.a:b: a user name cannot hold ':'"},
      {"basic_auth_users: [alice]\n", "basic_auth_users: expected a mapping"},
      {std::string("basic_auth_users:\n  alice: ") + kHash + "\n  alice: " + kHash + "\n",
       "basic_auth_users.alice: key given twice"},
      {"rate_limit:\n  interval: soon\n", "rate_limit.interval: not a duration"},
      {"rate_limit:\n  interval: 1s\n", "rate_limit.burst: must be at least 1"},
      {"rate_limit:\n  interval: 1s\n  burst: many\n", "rate_limit.burst: not a whole number"},
      {"tls_server_config: [\n", "line "},
      {"a: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       "line 1: nested too deeply"},
      {"- a\n- b\n", "expected a mapping"},
  };
  for (const Case& c : cases) {
    Result<WebConfig> got = ParseWebConfig(c.yaml, kPath);
    // Ends the whole test at the first text wrongly accepted, since there is no error message to
    // read then. The checks below only record a failure, so the remaining cases still run.
    ASSERT_FALSE(got.ok()) << c.yaml;
    const std::string& text = got.status().message();
    // Searching backwards from position 0 can match only at the start, so a case gives the
    // beginning of the message and leaves the rest open: "line " fits whatever line number the
    // parser reports.
    EXPECT_EQ(text.rfind(std::string("web config file ") + kPath + ": " + c.message, 0), 0u)
        << c.yaml << "\n"
        << text;
    // A secret in the file never shows up in a message.
    EXPECT_EQ(text.find("plaintext-password"), std::string::npos) << text;
  }
}

// Keeps the example in step with the parser: it has to go on parsing without warnings and to hold
// exactly one user. MOLTRIX_SOURCE_DIR must be defined by the build as a string literal, because
// it is joined to the path at compile time.
TEST(WebConfigTest, TheShippedExampleIsAccepted) {
  const std::string path = MOLTRIX_SOURCE_DIR "/deploy/web-config.yml.example";
  Result<WebConfig> got = LoadWebConfig(path);
  ASSERT_TRUE(got.ok()) << got.status().message();
  ASSERT_TRUE(got->settings.tls.has_value());
  EXPECT_EQ(got->settings.tls->cert_file, MOLTRIX_SOURCE_DIR "/deploy/moltrix.crt");
  EXPECT_EQ(got->settings.users.size(), 1u);
  EXPECT_TRUE(got->warnings.empty());
}

TEST(WebConfigTest, UnreadableFile) {
  Result<WebConfig> got = LoadWebConfig("/nonexistent/web.yml");
  ASSERT_FALSE(got.ok());
  // Here the whole message is compared, so a change to the name of the failed operation or to the
  // reason has to be made in this test too.
  EXPECT_EQ(got.status().message(),
            "web config file /nonexistent/web.yml: open: no such file or directory");
}

}  // namespace
}  // namespace moltrix::webcfg
