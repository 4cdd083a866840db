// The client against a hostile database: the simulator behind a proxy that stalls, drips,
// garbles, lies about lengths or hangs up on chosen replies. Each attack must end the
// statement with a clear error within the time-out (plus a little), and the next
// statement must work on a fresh connection: a connection whose framing is in doubt is
// never used again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "fault_proxy.h"
#include "hdb/db.h"
#include "sim_process.h"

namespace moltrix::hdb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the client does in one step: a ping, or a query read to its end and closed.
using Step = std::function<Status(Db&)>;

Status Ping(Db& db) { return db.Ping(); }

Status ReadAll(Db& db) {
  Result<Rows> rows = db.Query("SELECT N, D FROM BIG");
  if (!rows.ok()) return rows.status();
  while (rows->Next()) {
  }
  Status err = rows->Err();
  Status closed = rows->Close();
  return err.ok() ? closed : err;
}

class HostileDb : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() /
                           ("hdb_hostile_" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    sim_ = new testing::SimProcess(HDBSIM_BINARY, std::string(HDB_FIXTURES_DIR) + "/client.json",
                                   *dir_ + "/sim.log");
  }
  static void TearDownTestSuite() {
    delete sim_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::string* dir_;
  static testing::SimProcess* sim_;
};
std::string* HostileDb::dir_ = nullptr;
testing::SimProcess* HostileDb::sim_ = nullptr;

TEST_F(HostileDb, EveryAttackEndsInAClearErrorAndTheNextStatementDialsAFreshConnection) {
  ASSERT_GT(sim_->port(), 0) << "simulator did not start";
  struct Case {
    const char* rule;
    Step step;
    std::string error;  // a part of the expected error text
  };
  const Case cases[] = {
      {"init:stall", Ping, "i/o timeout"},
      // A header that claims 127 MiB, then nothing.
      {"authenticate:lie=133169120", Ping, "i/o timeout"},
      {"connect:close", Ping, "connection closed by the server"},
      {"executedirect~BIG:stall", ReadAll, "i/o timeout"},
      // One byte every 300 ms: the header alone would take almost 10 s.
      {"executedirect~BIG:drip=300", ReadAll, "i/o timeout"},
      {"executedirect~BIG:garbage=64", ReadAll, "malformed message"},
      {"executedirect~BIG:cut", ReadAll, "connection closed by the server"},
      {"closeresultset~BIG:stall", ReadAll, "i/o timeout"},
      {"closeresultset~BIG:cut", ReadAll, "connection closed by the server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    // Only the first matching request is spoiled, so the retry must succeed.
    std::string first_only = c.rule;
    first_only.insert(first_only.find_first_of("~:"), "#1");
    Result<hdbfault::Rule> rule = hdbfault::ParseRule(first_only);
    ASSERT_TRUE(rule.ok()) << rule.status().message();
    hdbfault::FaultProxy proxy("127.0.0.1", sim_->port(), {*rule});
    ASSERT_TRUE(proxy.Start().ok());
    auto db =
        Db::Open("hdb://SYSTEM:Manager1@127.0.0.1:" + std::to_string(proxy.port()) + "?timeout=1");
    ASSERT_TRUE(db.ok());
    (*db)->SetMaxOpenConns(1);
    (*db)->SetMaxIdleConns(1);
    const bool at_login = std::string_view(c.rule).starts_with("init") ||
                          std::string_view(c.rule).starts_with("authenticate") ||
                          std::string_view(c.rule).starts_with("connect");
    if (!at_login) {
      ASSERT_TRUE((*db)->Ping().ok());
    }

    const auto start = Clock::now();
    Status failed = c.step(**db);
    const auto took = Clock::now() - start;
    EXPECT_NE(failed.message().find(c.error), std::string::npos) << failed.message();
    EXPECT_LT(took, 2500ms);
    EXPECT_EQ(proxy.spoiled(), 1);

    Status again = c.step(**db);
    EXPECT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(proxy.connections(), 2);
  }
}

// A proxy that cannot listen reports it and goes quietly: its destructor has nothing to
// stop (joining an acceptor that never started would abort the process).
TEST(FaultProxyStart, APortInUseIsAnErrorAndTheProxyStillDestroysCleanly) {
  hdbfault::FaultProxy first("127.0.0.1", 1, {});
  ASSERT_TRUE(first.Start().ok());
  {
    hdbfault::FaultProxy second("127.0.0.1", 1, {});
    EXPECT_FALSE(second.Start(first.port()).ok());
  }
  first.Stop();

  // Addresses it could only get wrong silently are refused before anything listens.
  const std::pair<const char*, int> bad[] = {{"localhost", 1}, {"127.0.0.1", 70000}};
  for (const auto& [host, port] : bad) {
    hdbfault::FaultProxy proxy(host, port, {});
    EXPECT_FALSE(proxy.Start().ok()) << host << ":" << port;
  }
  hdbfault::FaultProxy proxy("127.0.0.1", 1, {});
  EXPECT_FALSE(proxy.Start(65536).ok());
}

// Noise is made in one piece before it goes out: a count past the largest message is
// refused when the rule is read, not met with a failed allocation in a session thread.
TEST(FaultProxyRule, GarbageIsBoundedByTheLargestMessage) {
  EXPECT_TRUE(hdbfault::ParseRule("fetchnext:garbage=134217728").ok());
  Result<hdbfault::Rule> huge = hdbfault::ParseRule("fetchnext:garbage=18446744073709551615");
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.status().message().find("garbage"), std::string::npos);
}

}  // namespace
}  // namespace moltrix::hdb
