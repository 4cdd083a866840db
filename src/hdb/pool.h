// The connection pool behind a Db handle.
//
// Hands out at most max_open logged-in connections (<= 0: no limit); Acquire waits while
// all are in use. Keeps at most max_idle idle connections for reuse and closes a
// connection older than max_lifetime instead of reusing it (zero: no limit). Close()
// ends every idle connection and makes later Acquire calls fail; a connection handed
// out then is closed when it comes back. Thread-safe. Shared (shared_ptr) by the handle
// and its open result sets, so a result set never outlives its pool.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "hdb/connection.h"
#include "hdb/dsn.h"
#include "hdb/tls.h"

namespace moltrix::hdb {

class Pool {
 public:
  // `tls`: when given, every connection runs a TLS handshake right after the connect.
  explicit Pool(Dsn dsn, std::shared_ptr<const TlsClient> tls = nullptr)
      : dsn_(std::move(dsn)), tls_(std::move(tls)) {}
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool();

  void SetMaxOpen(int n);
  void SetMaxIdle(int n);
  void SetMaxLifetime(std::chrono::nanoseconds d);

  // A connection from the idle list, or a new one (dial, handshake, login).
  Result<std::unique_ptr<Connection>> Acquire();
  // Gives a connection back; a broken, expired or surplus one is closed.
  void Release(std::unique_ptr<Connection> c);
  void Close();

 private:
  bool Expired(const Connection& c) const;
  Result<std::unique_ptr<Connection>> Dial();

  const Dsn dsn_;
  const std::shared_ptr<const TlsClient> tls_;
  std::mutex mu_;
  std::condition_variable freed_;
  std::deque<std::unique_ptr<Connection>> idle_;  // guarded by mu_
  int open_ = 0;                                  // handed out + idle + being dialled
  int max_open_ = 0;
  int max_idle_ = 2;
  std::chrono::nanoseconds max_lifetime_{0};
  bool closed_ = false;
};

}  // namespace moltrix::hdb
