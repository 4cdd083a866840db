// The real binary with a web configuration file: faults end start-up before the
// listener opens, the flag stays out of every generated text, a renewed certificate is
// served without a restart, and SIGHUP reads the file again only when one is given.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "support/child_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tests/http/tls_fixture.h"

namespace moltrix::e2e {
namespace {

using moltrix::testing::ChildProcess;

std::vector<std::string> Env() {
  return {"HOST=127.0.0.1", "PORT=1", "USER=monitor", "PASS=pw", "PATH=/usr/bin:/bin"};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts the lines of `text` that hold `part`.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::unique_ptr<ChildProcess> Start(std::vector<std::string> args, int port = 0) {
  if (port == 0) port = moltrix::testing::FreePort();
  args.insert(args.begin(), "--web.listen-address=127.0.0.1:" + std::to_string(port));
  std::string error;
  auto p = ChildProcess::Start(MOLTRIX_BINARY, args, Env(), &error);
  EXPECT_NE(p, nullptr) << error;
  return p;
}

// Waits for a line on standard error holding `part`.
bool WaitForErr(ChildProcess& p, const std::string& part) {
  return p.WaitFor([&](const std::string&, const std::string& err) { return Has(err, part); });
}

TEST(WebConfigStartupTest, FaultsEndStartUpBeforeTheListenerOpens) {
  moltrix::testing::TempDir dir("webcfg");
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      {dir.File("missing.yml"), "open: no such file or directory"},
      {dir.Write("unknown.yml",
                 "tls_server_config:\n  cert_file: a\n  key_file: b\n  cert_path: c\n"),
       "tls_server_config.cert_path: unknown key"},
      {dir.Write("nocert.yml", "tls_server_config:\n  cert_file: none.crt\n  key_file: none.key\n"),
       "tls_server_config.cert_file: cannot read " + dir.File("none.crt")},
      {dir.Write("hash.yml", "basic_auth_users:\n  alice: hunter2\n"),
       "basic_auth_users.alice: not a bcrypt hash"},
  };
  for (const Case& c : cases) {
    auto p = Start({"--web.config.file=" + c.file});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Wait(), 1) << c.file;
    EXPECT_TRUE(Has(p->err(), "level=fatal msg=\"web config file " + c.file + ": " + c.message))
        << p->err();
    EXPECT_FALSE(Has(p->err(), "Listening on")) << p->err();
    EXPECT_FALSE(Has(p->err(), "hunter2")) << p->err();
  }
}

TEST(WebConfigStartupTest, TheFlagIsReadButShownNowhere) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"},
                                        {"--help-long"},
                                        {"--help-man"},
                                        {"--completion-bash", "--web"}}) {
    std::string error;
    auto p = ChildProcess::Start(MOLTRIX_BINARY, args, Env(), &error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->Wait(), 0) << args[0];
    EXPECT_FALSE(Has(p->out() + p->err(), "config.file")) << args[0];
  }
}

TEST(WebConfigStartupTest, ARenewedCertificateIsServedWithoutARestart) {
  moltrix::http::testing::Certificates certs;
  if (!certs.ok()) GTEST_SKIP() << "openssl could not make the test certificates";
  moltrix::testing::TempDir dir("webcfg");
  namespace fs = std::filesystem;
  // Replaces a file whole, as certificate renewals do.
  auto place = [&](const std::string& from, const std::string& name) {
    fs::copy_file(certs(from), dir.File(name + ".next"), fs::copy_options::overwrite_existing);
    fs::rename(dir.File(name + ".next"), dir.File(name));
  };
  place("server.crt", "live.crt");
  place("server.key", "live.key");
  const std::string file =
      dir.Write("web.yml", "tls_server_config:\n  cert_file: live.crt\n  key_file: live.key\n");
  const int port = moltrix::testing::FreePort();
  auto p = Start({"--web.config.file=" + file}, port);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(WaitForErr(*p, "msg=\"Listening on")) << p->err();
  const moltrix::http::testing::TlsClientOptions trusting{certs("ca.crt"), "", "", 0};
  // The listener opens just after its log line and tells nothing more: a connect that
  // is refused in between is tried again, a bounded number of times.
  std::string first;
  for (int i = 0; i < 200 && first.empty(); ++i) {
    first = moltrix::http::testing::TlsClient(static_cast<uint16_t>(port), trusting).PeerName();
    if (first.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_EQ(first, "server") << p->err();

  place("server2.crt", "live.crt");
  place("server2.key", "live.key");
  ASSERT_TRUE(WaitForErr(*p, "Reloaded the web configuration (file changed)")) << p->err();
  EXPECT_EQ(moltrix::http::testing::TlsClient(static_cast<uint16_t>(port), trusting).PeerName(),
            "server2");

  // A broken file is logged and the certificate in force stays.
  dir.Write("web.yml", "tls_server_config: [\n");
  ASSERT_TRUE(WaitForErr(*p, "Failed to reload the web configuration")) << p->err();
  EXPECT_EQ(moltrix::http::testing::TlsClient(static_cast<uint16_t>(port), trusting).PeerName(),
            "server2");
  EXPECT_EQ(Count(p->err(), "level=fatal"), 0u);
}

TEST(WebConfigStartupTest, SighupReadsTheFileAgainOnlyWhenOneIsGiven) {
  moltrix::testing::TempDir dir("webcfg");
  const std::string file = dir.Write("web.yml", "http_server_config:\n  http2: false\n");
  auto with_file = Start({"--web.config.file=" + file});
  ASSERT_NE(with_file, nullptr);
  ASSERT_TRUE(WaitForErr(*with_file, "msg=\"Listening on")) << with_file->err();
  EXPECT_TRUE(Has(with_file->err(), "http2 has no effect")) << with_file->err();
  ::kill(with_file->pid(), SIGHUP);
  EXPECT_TRUE(WaitForErr(*with_file, "Reloaded the web configuration")) << with_file->err();

  auto without = Start({});
  ASSERT_NE(without, nullptr);
  ASSERT_TRUE(WaitForErr(*without, "msg=\"Listening on")) << without->err();
  const pid_t pid = without->pid();
  ::kill(pid, SIGHUP);
  EXPECT_EQ(without->Wait(), std::nullopt);             // no exit status: ended by the signal...
  EXPECT_TRUE(::kill(pid, 0) == -1 && errno == ESRCH);  // ...and not merely still running
}

}  // namespace
}  // namespace moltrix::e2e
