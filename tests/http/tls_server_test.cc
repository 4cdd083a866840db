// The server behind a WebGuard: TLS, client certificates, basic authentication, extra
// headers and swapping the settings while serving.
#include <crypt.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <thread>

#include "http/server.h"
#include "http/web_guard.h"
#include "tests/http/tls_fixture.h"

namespace moltrix::http {
namespace {

using testing::Certificates;
using testing::TlsClient;
using testing::TlsClientOptions;

// A cheap bcrypt hash of `password` (cost 4) made by the system's crypt.
std::string Hash(const std::string& password) {
  // libxcrypt takes the salt from the system's random source when it is given no bytes, so two
  // hashes of one password differ.
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_gensalt_rn("$2b$", 4, nullptr, 0, setting, sizeof setting);
  // The struct has to start zeroed for crypt_rn, and the hash it returns lies in this struct: the
  // return copies it into a string before `data` goes out of scope.
  crypt_data data{};
  return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

// Encodes with the standard alphabet and padding, three bytes to four digits. "alice" splits into
// "ali", which gives "YWxp", and a rest of two bytes "ce", which gives "Y2U="; an empty input
// gives an empty string.
std::string Base64(const std::string& in) {
  static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Adding to i instead of subtracting from size() keeps inputs shorter than two bytes from
  // wrapping the unsigned size.
  for (; i + 2 < in.size(); i += 3) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8) | uint8_t(in[i + 2]);
    for (int s : {18, 12, 6, 0}) out += kDigits[(v >> s) & 63];
  }
  if (i + 1 == in.size()) {
    const uint32_t v = uint8_t(in[i]) << 16;
    out += std::string{kDigits[v >> 18], kDigits[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    const uint32_t v = (uint8_t(in[i]) << 16) | (uint8_t(in[i + 1]) << 8);
    out += std::string{kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], '='};
  }
  return out;
}

// One set of certificates is made for the whole suite, since each key and signature costs a run of
// openssl; guard, server, thread and counter belong to a single test. Serve starts a server and
// TearDown ends it, so a test that wants a second server calls TearDown itself in between.
class TlsServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs_ = new Certificates(); }
  static void TearDownTestSuite() { delete certs_; }

  // A skip here leaves out the test body, but TearDown still runs, with server_ null and no
  // thread.
  void SetUp() override {
    if (!certs_->ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  }

  // Stop has to come before join, which otherwise waits for a Serve call that does not return.
  // Tests also call this by hand, so it may run a second time, when the thread is no longer
  // joinable.
  void TearDown() override {
    if (server_) server_->Stop();
    if (serving_.joinable()) serving_.join();
  }

  static WebSettings Settings() {
    WebSettings s;
    s.source = "web config file test.yml";
    s.tls.emplace();
    s.tls->cert_file = (*certs_)("server.crt");
    s.tls->key_file = (*certs_)("server.key");
    return s;
  }

  // Serves `settings` on a fresh port; the routes count the requests they see.
  void Serve(const WebSettings& settings) {
    Result<std::shared_ptr<WebGuard>> guard = WebGuard::Make(settings);
    ASSERT_TRUE(guard.ok()) << guard.status().message();
    guard_ = *guard;
    // Runs off the test's thread, hence the atomic counter; body_ has no lock, so a test has to
    // set it before calling Serve.
    Handler routes = [this](const Request&) {
      ++reached_;
      Response r;
      r.body = body_;
      return r;
    };
    std::shared_ptr<WebGuard> g = guard_;
    {
      // Lines of an earlier server in the same test must not satisfy a later WaitForDiagnostic.
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_.clear();
    }
    ServerOptions options;
    // The guard is asked on every call rather than once, which is how certificates swapped in by
    // Update reach new connections.
    if (g->serves_tls()) options.tls = [g] { return g->tls(); };
    options.diagnostic = [this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      diagnostics_.emplace_back(line);
      diagnosed_.notify_all();
    };
    auto server = Server::Listen("127.0.0.1:0", g->Guard(routes), options);
    ASSERT_TRUE(server.ok()) << server.status().message();
    server_ = std::move(*server);
    serving_ = std::thread([this] { server_->Serve().IgnoreError(); });
  }

  TlsClientOptions Trusting() const { return TlsClientOptions{(*certs_)("ca.crt"), "", "", 0}; }

  static Certificates* certs_;
  std::shared_ptr<WebGuard> guard_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  std::atomic<int> reached_{0};
  std::string body_ = "metrics";  // what the routes answer

  // Waits (bounded) for a diagnostic line of the server that holds `part`.
  bool WaitForDiagnostic(const std::string& part) {
    // The condition is checked before the first wait, so a line that came before this call counts
    // too. Each wake-up searches all lines again; after ten seconds without a match the result is
    // false.
    std::unique_lock<std::mutex> lock(mu_);
    return diagnosed_.wait_for(lock, std::chrono::seconds(10), [&] {
      for (const std::string& line : diagnostics_) {
        if (line.find(part) != std::string::npos) return true;
      }
      return false;
    });
  }

  std::mutex mu_;
  std::condition_variable diagnosed_;
  std::vector<std::string> diagnostics_;  // guarded by mu_
};

Certificates* TlsServerTest::certs_ = nullptr;

TEST_F(TlsServerTest, BasicAuthenticationComesBeforeTheRoutes) {
  WebSettings s = Settings();
  s.users = {{"alice", Hash("secret")}, {"bob", Hash("other")}};
  s.headers = {{"X-Frame-Options", "deny"}};
  Serve(s);
  // Order matters for the second case, which repeats the first so that it can be answered from the
  // cache. The NUL case gives its length, 14 (12 for "alice:secret", the NUL and the x), because a
  // string made from the literal alone would end at the NUL; crypt reads a C string and would also
  // stop there and find the right password.
  struct Case {
    const char* name;
    std::string header;  // the Authorization line, if any
    int status;
  } cases[] = {
      {"right password", "Authorization: Basic " + Base64("alice:secret") + "\r\n", 200},
      {"same again, from the cache", "Authorization: Basic " + Base64("alice:secret") + "\r\n",
       200},
      {"scheme in other case", "Authorization: basic " + Base64("alice:secret") + "\r\n", 200},
      {"wrong password", "Authorization: Basic " + Base64("alice:Secret") + "\r\n", 401},
      {"another user's password", "Authorization: Basic " + Base64("bob:secret") + "\r\n", 401},
      {"unknown user", "Authorization: Basic " + Base64("mallory:secret") + "\r\n", 401},
      {"password with a NUL after the right one",
       "Authorization: Basic " + Base64(std::string("alice:secret\0x", 14)) + "\r\n", 401},
      {"no header", "", 401},
      {"not base-64", "Authorization: Basic !!!!\r\n", 401},
      {"no colon", "Authorization: Basic " + Base64("alice") + "\r\n", 401},
      {"other scheme", "Authorization: Bearer " + Base64("alice:secret") + "\r\n", 401},
  };
  TlsClient client(server_->port(), Trusting());  // one connection, kept alive
  ASSERT_TRUE(client.handshaken());
  int allowed = 0;
  // The client does not reconnect, so a 401 that closed the connection would fail the next case at
  // reply.ok.
  for (const Case& c : cases) {
    testing::Reply reply = client.Request("/metrics", c.header);
    ASSERT_TRUE(reply.ok) << c.name;
    EXPECT_EQ(reply.status, c.status) << c.name;
    // TlsClient::Read stores header names in lower case, hence these keys. Configured headers are
    // expected on refusals as well.
    EXPECT_EQ(reply.headers["x-frame-options"], "deny") << c.name;
    if (c.status == 401) {
      EXPECT_EQ(reply.headers["www-authenticate"], "Basic") << c.name;
    } else {
      EXPECT_EQ(reply.body, "metrics") << c.name;
      ++allowed;
    }
  }
  EXPECT_EQ(reached_.load(), allowed);  // a refused request never reaches the routes
}

TEST_F(TlsServerTest, ClientsMustTrustTheServerAndProveThemselvesAsConfigured) {
  const std::string ca = (*certs_)("ca.crt");
  auto with_cert = [&](const std::string& name) {
    return TlsClientOptions{ca, (*certs_)(name + ".crt"), (*certs_)(name + ".key"), 0};
  };
  // `served` says whether an HTTP answer arrives, not its status: a refusal here ends the
  // connection in the TLS layer.
  struct Case {
    const char* name;
    ClientAuth auth;
    std::vector<std::string> sans;
    TlsClientOptions client;
    bool served;
  } cases[] = {
      {"trusting client", ClientAuth::kNone, {}, Trusting(), true},
      {"client trusting another CA",
       ClientAuth::kNone,
       {},
       {(*certs_)("rogue-ca.crt"), "", "", 0},
       false},
      {"required, none sent", ClientAuth::kRequireAndVerify, {}, Trusting(), false},
      {"required, sent", ClientAuth::kRequireAndVerify, {}, with_cert("client"), true},
      {"required, from an unknown CA",
       ClientAuth::kRequireAndVerify,
       {},
       with_cert("rogue-client"),
       false},
      {"any required, from an unknown CA",
       ClientAuth::kRequireAny,
       {},
       with_cert("rogue-client"),
       true},
      {"verified if given, none sent", ClientAuth::kVerifyIfGiven, {}, Trusting(), true},
      {"verified if given, bad one sent",
       ClientAuth::kVerifyIfGiven,
       {},
       with_cert("rogue-client"),
       false},
      {"allowed name",
       ClientAuth::kRequireAndVerify,
       {"scraper.example"},
       with_cert("client"),
       true},
      {"name not allowed",
       ClientAuth::kRequireAndVerify,
       {"scraper.example"},
       with_cert("other-client"),
       false},
  };
  for (const Case& c : cases) {
    WebSettings s = Settings();
    s.tls->client_auth = c.auth;
    s.tls->client_ca_file = ca;
    s.tls->client_allowed_sans = c.sans;
    Serve(s);
    // With TLS 1.3 a refused client certificate shows only when the answer is read.
    TlsClient client(server_->port(), c.client);
    // Request gives a reply that is not ok both when the handshake failed and when the read
    // failed, so either moment of refusal counts.
    EXPECT_EQ(client.Request("/").ok, c.served) << c.name;
    // With kNone the refusal is the client's own, over the server's certificate, so no line is
    // awaited. The text ends at the colon because the client's port is not known.
    if (!c.served && c.auth != ClientAuth::kNone) {
      // A refused client certificate is told in the server's log.
      EXPECT_TRUE(WaitForDiagnostic("http: TLS handshake error from 127.0.0.1:")) << c.name;
    }
    // The next Serve assigns to serving_, and assigning over a thread that is still joinable ends
    // the process.
    TearDown();
  }
}

TEST_F(TlsServerTest, OldProtocolVersionsOnlyWhenAskedFor) {
  Serve(Settings());
  // A max_version also makes the client drop its security level to 0 and admit TLS 1.0 and up, so
  // OpenSSL's client defaults do not cause the refusal and the server's minimum is what gets
  // tested.
  TlsClientOptions old = Trusting();
  old.max_version = TLS1_1_VERSION;
  EXPECT_FALSE(TlsClient(server_->port(), old).handshaken());
  EXPECT_TRUE(TlsClient(server_->port(), Trusting()).Request("/").ok);
  TearDown();

  WebSettings s = Settings();
  s.tls->min_version = TlsVersion::kTls11;
  Serve(s);
  EXPECT_TRUE(TlsClient(server_->port(), old).Request("/").ok);
}

TEST_F(TlsServerTest, PlainHttpIsToldToUseHttpsWithoutHarmingOthers) {
  Serve(Settings());
  // Opened first and used last: the plain client's failure must leave an established TLS
  // connection working.
  TlsClient before(server_->port(), Trusting());
  ASSERT_TRUE(before.handshaken());

  testing::Client plain(server_->port());
  ASSERT_TRUE(plain.connected());
  testing::Reply reply = plain.Request("GET", "/metrics");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.headers["content-type"], "text/plain; charset=utf-8");
  EXPECT_NE(reply.body.find("HTTPS"), std::string::npos) << reply.body;
  EXPECT_EQ(reply.body.find('\n'), std::string::npos) << "one line";
  EXPECT_TRUE(plain.ClosedByPeer());

  EXPECT_EQ(before.Request("/metrics").status, 200);
  EXPECT_EQ(reached_.load(), 1);
}

TEST_F(TlsServerTest, LargeAnswersAndPipelinedRequestsArriveWhole) {
  body_.clear();
  // At least 3 MiB of consecutive numbers, so the answer spans many TLS records (16 KiB at most
  // each) and a lost, repeated or swapped piece changes the text.
  for (int i = 0; body_.size() < (3 << 20); ++i) body_ += std::to_string(i) + "\n";
  Serve(Settings());
  TlsClient client(server_->port(), Trusting());
  // Two requests in one record, the first exactly as long as the server's first read
  // (512 bytes): the second then waits decrypted inside OpenSSL, not on the socket.
  std::string first = "GET /a HTTP/1.1\r\nHost: localhost\r\nX-Pad: ";
  // The text so far has 41 bytes and the closing line ends take 4, so 467 bytes of padding bring
  // it to 512.
  first += std::string(512 - first.size() - 4, 'p') + "\r\n\r\n";
  ASSERT_EQ(first.size(), 512u);
  ASSERT_TRUE(client.Send(first + "GET /b HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  for (int i = 0; i < 2; ++i) {
    testing::Reply reply = client.Read();
    ASSERT_TRUE(reply.ok) << i;
    // Compared as a bool so that a failure prints the size instead of both 3 MiB strings.
    EXPECT_EQ(reply.body == body_, true) << i << ": " << reply.body.size() << " bytes";
  }
  EXPECT_EQ(reached_.load(), 2);
}

TEST_F(TlsServerTest, UpdateSwapsCertificatesForNewConnectionsAndKeepsThemOnFailure) {
  Serve(Settings());
  TlsClient old_connection(server_->port(), Trusting());
  EXPECT_EQ(old_connection.PeerName(), "server");

  WebSettings renewed = Settings();
  renewed.tls->cert_file = (*certs_)("server2.crt");
  renewed.tls->key_file = (*certs_)("server2.key");
  ASSERT_TRUE(guard_->Update(renewed).ok());
  TlsClient fresh(server_->port(), Trusting());
  EXPECT_EQ(fresh.PeerName(), "server2");
  EXPECT_EQ(old_connection.Request("/").status, 200);

  WebSettings broken = renewed;
  broken.tls->key_file = (*certs_)("server.key");  // not server2's key
  Status failed = guard_->Update(broken);
  EXPECT_NE(failed.message().find("tls_server_config.key_file: the key does not match"),
            std::string::npos)
      << failed.message();
  WebSettings plain = renewed;
  plain.tls.reset();
  EXPECT_FALSE(guard_->Update(plain).ok());  // HTTPS never turns into plain HTTP
  // Both failed updates must have left the earlier settings in force: new handshakes still get
  // server2.
  EXPECT_EQ(TlsClient(server_->port(), Trusting()).PeerName(), "server2");

  // Users added by an update are asked for at once.
  renewed.users = {{"alice", Hash("secret")}};
  ASSERT_TRUE(guard_->Update(renewed).ok());
  EXPECT_EQ(TlsClient(server_->port(), Trusting()).Request("/").status, 401);
}

TEST_F(TlsServerTest, FaultyTlsSettingsNameTheField) {
  std::string pem;
  {
    std::ifstream in((*certs_)("server.crt"));
    pem.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    const char* name;
    std::function<void(TlsSettings&)> change;
    std::string message;  // empty: the settings work
  } cases[] = {
      {"missing certificate", [](TlsSettings& t) { t.cert_file = "/nonexistent.crt"; },
       "tls_server_config.cert_file: cannot read /nonexistent.crt: no such file or directory"},
      {"a key for a certificate", [](TlsSettings& t) { t.cert_file = (*certs_)("server.key"); },
       "tls_server_config.cert_file: no certificate in"},
      {"key of another", [](TlsSettings& t) { t.key_file = (*certs_)("lone.key"); },
       "tls_server_config.key_file: the key does not match the certificate"},
      {"key that is a certificate", [](TlsSettings& t) { t.key_file = (*certs_)("ca.crt"); },
       "tls_server_config.key_file: no PEM private key in"},
      {"cipher OpenSSL lacks", [](TlsSettings& t) { t.ciphers_tls12 = {"RC4-SHA"}; },
       "tls_server_config.cipher_suites: OpenSSL here cannot use RC4-SHA"},
      {"curve OpenSSL lacks", [](TlsSettings& t) { t.curves = {"X25519MLKEM768"}; },
       "tls_server_config.curve_preferences: OpenSSL here cannot use X25519MLKEM768"},
      {"client CA missing",
       [](TlsSettings& t) {
         t.client_auth = ClientAuth::kRequireAndVerify;
         t.client_ca_file = "/nonexistent-ca.crt";
       },
       "tls_server_config.client_ca_file: cannot read /nonexistent-ca.crt"},
      {"usable ciphers and curves",
       [](TlsSettings& t) {
         t.ciphers_tls12 = {"ECDHE-ECDSA-AES128-GCM-SHA256"};
         t.ciphers_tls13 = {"TLS_AES_128_GCM_SHA256"};
         t.curves = {"P-256", "X25519"};
       },
       ""},
      {"inline certificate, key file",
       [&](TlsSettings& t) {
         // The path has to be emptied so that the inline text is the one source of the
         // certificate; the key still comes from its file.
         t.cert_file.clear();
         t.cert_pem = pem;
       },
       ""},
      {"inline garbage",
       [](TlsSettings& t) {
         t.cert_file.clear();
         t.cert_pem = "not pem";
       },
       "tls_server_config.cert: no PEM certificate"},
  };
  for (const Case& c : cases) {
    WebSettings s = Settings();
    c.change(*s.tls);
    Result<std::shared_ptr<WebGuard>> made = WebGuard::Make(s);
    if (c.message.empty()) {
      EXPECT_TRUE(made.ok()) << c.name << ": " << made.status().message();
      continue;
    }
    ASSERT_FALSE(made.ok()) << c.name;
    // rfind with position 0 matches only at the start, so the message must open with the source
    // and the field; what follows the listed text, such as the system's reason, is left open.
    EXPECT_EQ(made.status().message().rfind("web config file test.yml: " + c.message, 0), 0u)
        << c.name << ": " << made.status().message();
  }
}

}  // namespace
}  // namespace moltrix::http
