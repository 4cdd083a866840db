// A hostile database for tests and benchmarks: a loopback proxy in front of a real SQL
// port (the simulator) that passes the protocol through and, by rule, spoils the replies
// to chosen requests.
//
// A rule names a request and what happens to its reply:
//   REQUEST[#N][~TEXT]:ACTION[=ARG]
// REQUEST is init (the initialization exchange), authenticate, connect, executedirect,
// fetchnext, closeresultset, disconnect or any. #N picks only the N-th such request the
// proxy sees (counted over all its connections, from 1); without it every one matches.
// ~TEXT matches only while the connection's last EXECUTEDIRECT held TEXT (for that
// statement, its FETCHNEXTs and its CLOSERESULTSET). ACTION is one of
//   stall        the reply is never sent; the connection stays open until the client goes
//   delay=MS     the reply is sent after MS milliseconds
//   drip=MS      the reply is sent one byte every MS milliseconds
//   garbage=N    N bytes of noise go out instead of the reply (N up to the largest message)
//   lie=LENGTH   the reply's header goes out claiming a varpart of LENGTH bytes, then
//                nothing more (the connection stays open)
//   cut          the first half of the reply goes out, then the connection is closed
//   close        the connection is closed without a reply
// The first rule that matches a request decides; a request no rule matches is answered
// as the database answered it.
//
// Thread-safety: Start/Stop from one thread; the counters may be read from any thread.
// Each client connection is served on a thread of its own, with one upstream connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"

namespace moltrix::hdbfault {

enum class Action { kStall, kDelay, kDrip, kGarbage, kLie, kCut, kClose };

struct Rule {
  std::string request;  // "init", "authenticate", ..., or "any"
  int nth = 0;          // 0: every matching request
  std::string text;     // empty: any statement
  Action action = Action::kStall;
  std::uint64_t arg = 0;
};

// Reads one rule in the form above; fails with a reason for anything else.
Result<Rule> ParseRule(const std::string& written);

class FaultProxy {
 public:
  FaultProxy(std::string upstream_host, int upstream_port, std::vector<Rule> rules);
  ~FaultProxy();  // Stop()
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  // Listens on 127.0.0.1 at `port` (0: any free port) and serves until Stop. Fails, with
  // nothing left running, when the upstream is not an IPv4 address and a port, or when
  // `port` is out of range or cannot be listened on.
  Status Start(int port = 0);
  // Closes the listener and every client and upstream connection, and joins the threads.
  void Stop();

  int port() const { return port_; }
  // Client connections accepted so far.
  int connections() const { return connections_.load(); }
  // Replies that a rule spoiled so far.
  int spoiled() const { return spoiled_.load(); }

 private:
  struct Session;
  void Accept();
  void Serve(Session& s);
  // The rule for this request (and counts it), or none.
  const Rule* Match(const std::string& request, const std::string& statement);

  const std::string upstream_host_;
  const int upstream_port_;
  const std::vector<Rule> rules_;
  std::mutex mu_;
  std::vector<int> seen_;  // per rule: matching requests so far; guarded by mu_
  std::vector<std::unique_ptr<Session>> sessions_;  // guarded by mu_
  bool stopping_ = false;                           // guarded by mu_
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::atomic<int> connections_{0};
  std::atomic<int> spoiled_{0};
};

}  // namespace moltrix::hdbfault
