#include "webcfg/reloader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace moltrix::webcfg {
namespace {

namespace fs = std::filesystem;

// Replaces a file whole, as editors and certificate renewals do.
void Replace(const fs::path& path, const std::string& text) {
  const fs::path next = path.string() + ".next";
  std::ofstream(next) << text;
  fs::rename(next, path);
}

class ReloaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/moltrix-reload-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Waits (bounded) until `apply` has been called `count` times in all.
  bool WaitForApplies(size_t count) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return applied_.size() >= count; });
  }

  Reloader::Apply Recorder() {
    return [this](const WebConfig& c) {
      std::lock_guard<std::mutex> lock(mu_);
      applied_.push_back(c);
      cv_.notify_all();
      return Status::Ok();
    };
  }

  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<WebConfig> applied_;
};

TEST_F(ReloaderTest, ReadsAgainOnChangeOfTheFileOrItsCertificateAndOnSighup) {
  const fs::path file = dir_ / "web.yml";
  const std::string tls = "tls_server_config:\n  cert_file: server.crt\n  key_file: server.key\n";
  std::ofstream(dir_ / "server.crt") << "one";
  std::ofstream(file) << tls;
  Result<WebConfig> first = LoadWebConfig(file);
  ASSERT_TRUE(first.ok()) << first.status().message();
  Result<std::unique_ptr<Reloader>> reloader =
      Reloader::Start(file, *first, Recorder(), std::chrono::milliseconds(20));
  ASSERT_TRUE(reloader.ok()) << reloader.status().message();

  // A broken file is not handed on; the next good one is.
  Replace(file, "tls_server_config: [\n");
  Replace(file, tls + "http_server_config:\n  headers:\n    X-Frame-Options: deny\n");
  ASSERT_TRUE(WaitForApplies(1));
  {
    std::lock_guard<std::mutex> lock(mu_);
    ASSERT_EQ(applied_.back().settings.headers.size(), 1u);
  }

  Replace(dir_ / "server.crt", "two");  // a renewed certificate
  ASSERT_TRUE(WaitForApplies(2));

  ASSERT_EQ(::raise(SIGHUP), 0);  // the handler is in place: the test lives on
  ASSERT_TRUE(WaitForApplies(3));

  // A second reloader in the same process is refused rather than stealing the signal.
  EXPECT_FALSE(Reloader::Start(file, *first, Recorder()).ok());
}

}  // namespace
}  // namespace moltrix::webcfg
