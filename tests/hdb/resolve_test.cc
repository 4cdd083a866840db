// Name lookups against a stand-in name service: a caller stops waiting at its deadline,
// callers for one name share one lookup, the number of lookups running is bounded, and
// addresses that need no name service never wait for one.
#include "hdb/resolve.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "hdb/transport.h"

namespace moltrix::hdb {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A name service that holds every query until released, then answers 127.0.0.1 (or
// `answer`, an EAI_ code). Shared with the resolver's helpers, which may outlive a test's
// wait, so it lives in a shared_ptr.
struct HeldNameService {
  std::mutex mu;
  std::condition_variable changed;
  bool released = false;
  int answer = 0;
  std::multiset<std::string> asked;
  int finished = 0;

  static std::shared_ptr<HeldNameService> Make() { return std::make_shared<HeldNameService>(); }
  static Resolver::LookupFunction Function(std::shared_ptr<HeldNameService> ns) {
    return [ns](const char* host, const char* service, const addrinfo& hints, addrinfo** out) {
      std::unique_lock<std::mutex> lock(ns->mu);
      ns->asked.insert(host);
      ns->changed.notify_all();
      ns->changed.wait(lock, [&] { return ns->released; });
      int r = ns->answer;
      if (r == 0) {
        addrinfo numeric = hints;
        numeric.ai_flags |= AI_NUMERICHOST;
        r = ::getaddrinfo("127.0.0.1", service, &numeric, out);
      }
      ++ns->finished;
      ns->changed.notify_all();
      return r;
    };
  }
  // Waits (bounded) until `n` queries have arrived; true if they did.
  bool AwaitAsked(std::size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return changed.wait_for(lock, 10s, [&] { return asked.size() >= n; });
  }
  // Lets every query answer and waits (bounded) until `n` have.
  bool ReleaseAndDrain(int n) {
    std::unique_lock<std::mutex> lock(mu);
    released = true;
    changed.notify_all();
    return changed.wait_for(lock, 10s, [&] { return finished >= n; });
  }
  std::size_t Asked(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu);
    return asked.count(host);
  }
};

TEST(Resolver, SilentNameServiceFailsAtTheDeadlineAndCallersShareOneLookup) {
  auto ns = HeldNameService::Make();
  Resolver resolver(HeldNameService::Function(ns), 4);
  std::vector<std::thread> callers;
  std::vector<std::string> errors(3);
  std::vector<Clock::duration> took(3);
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&, i] {
      const auto start = Clock::now();
      auto r = resolver.Lookup("db.example", "30015", start + 300ms);
      took[i] = Clock::now() - start;
      errors[i] = r.ok() ? "ok" : r.status().message();
    });
  }
  for (auto& t : callers) t.join();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(errors[i], "dial tcp: lookup db.example: i/o timeout");
    EXPECT_GE(took[i], 300ms);
    EXPECT_LT(took[i], 3s);
  }
  ASSERT_TRUE(ns->AwaitAsked(1));
  EXPECT_EQ(ns->Asked("db.example"), 1u);

  // A caller that comes while the abandoned lookup still runs joins it instead of asking
  // the name service again. (It waits while the name service is still held: releasing it
  // beside the caller would race the lookup's end against the caller's arrival.)
  auto joined = resolver.Lookup("db.example", "30015", Clock::now() + 100ms);
  EXPECT_EQ(joined.status().message(), "dial tcp: lookup db.example: i/o timeout");
  ASSERT_TRUE(ns->ReleaseAndDrain(1));
  EXPECT_EQ(ns->Asked("db.example"), 1u);

  // Once it has answered, the next caller asks anew and gets addresses.
  auto r = resolver.Lookup("db.example", "30015", Clock::now() + 10s);
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ((*r)->first()->ai_socktype, SOCK_STREAM);
}

TEST(Resolver, LookupsInFlightAreBounded) {
  auto ns = HeldNameService::Make();
  Resolver resolver(HeldNameService::Function(ns), 2);
  std::vector<std::thread> callers;
  for (const char* host : {"a.example", "b.example"}) {
    callers.emplace_back(
        [&, host] { resolver.Lookup(host, "1", Clock::now() + 200ms).status().IgnoreError(); });
  }
  ASSERT_TRUE(ns->AwaitAsked(2));
  // Both helpers are busy: a third name waits for a free one and gives up at its deadline
  // without reaching the name service.
  auto third = resolver.Lookup("c.example", "1", Clock::now() + 200ms);
  EXPECT_EQ(third.status().message(), "dial tcp: lookup c.example: i/o timeout");
  EXPECT_EQ(ns->Asked("c.example"), 0u);
  for (auto& t : callers) t.join();
  // Once they finish, the third name is looked up.
  ASSERT_TRUE(ns->ReleaseAndDrain(2));
  EXPECT_TRUE(resolver.Lookup("c.example", "1", Clock::now() + 10s).ok());
  EXPECT_EQ(ns->Asked("c.example"), 1u);
}

TEST(Resolver, AddressesAndNameServiceErrors) {
  auto ns = HeldNameService::Make();
  ns->released = true;
  Resolver resolver(HeldNameService::Function(ns), 2);
  // The local machine and numeric addresses are answered without the name service.
  for (const char* host : {"", "127.0.0.1", "::1"}) {
    auto r = resolver.Lookup(host, "30015", Clock::now() + 1s);
    EXPECT_TRUE(r.ok()) << host << ": " << r.status().message();
  }
  EXPECT_TRUE(ns->asked.empty());

  struct Case {
    int answer;
    const char* error;
  };
  for (const Case& c : {Case{EAI_NONAME, "dial tcp: lookup x.example: no such host"},
                        Case{EAI_AGAIN,
                             "dial tcp: lookup x.example: Temporary failure in name "
                             "resolution"}}) {
    ns->answer = c.answer;
    EXPECT_EQ(resolver.Lookup("x.example", "1", Clock::now() + 10s).status().message(), c.error);
  }
}

TEST(Resolver, DialCountsTheLookupAgainstItsTimeout) {
  auto ns = HeldNameService::Make();
  Resolver resolver(HeldNameService::Function(ns), 2);
  const auto start = Clock::now();
  auto t = TcpTransport::Dial("db.example", "30015", 300ms, resolver);
  EXPECT_EQ(t.status().message(), "dial tcp: lookup db.example: i/o timeout");
  EXPECT_LT(Clock::now() - start, 3s);
  ASSERT_TRUE(ns->AwaitAsked(1));
  ASSERT_TRUE(ns->ReleaseAndDrain(1));
}

}  // namespace
}  // namespace moltrix::hdb
