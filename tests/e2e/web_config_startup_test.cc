// The real binary with a web configuration file: faults end start-up before the
// listener opens, the flag stays out of every generated text, and SIGHUP reads the
// file again only when one is given.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "support/child_process.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace moltrix::e2e {
namespace {

using moltrix::testing::ChildProcess;

std::vector<std::string> Env() {
  return {"HOST=127.0.0.1", "PORT=1", "USER=monitor", "PASS=pw", "PATH=/usr/bin:/bin"};
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::unique_ptr<ChildProcess> Start(std::vector<std::string> args) {
  args.insert(args.begin(),
              "--web.listen-address=127.0.0.1:" + std::to_string(moltrix::testing::FreePort()));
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
