/*
 * Lends connections out and takes them back, with mu_ guarding the idle queue, the limits and the
 * open_ count. Acquire reuses from the front of the queue, or reserves a slot and dials; Release
 * appends to the back, or gives the slot up. Each path that drops a connection lowers open_ and
 * signals freed_, on which a waiting Acquire sleeps. Dialling and disconnecting run with mu_
 * released, so a slow peer does not hold up other callers.
 */
#include "hdb/pool.h"

#include <vector>

namespace moltrix::hdb {

Pool::~Pool() { Close(); }

void Pool::SetMaxOpen(int n) {
  std::lock_guard<std::mutex> lock(mu_);
  max_open_ = n;
  if (n > 0 && max_idle_ > n) max_idle_ = n;
  freed_.notify_all();
}

void Pool::SetMaxIdle(int n) {
  std::vector<std::unique_ptr<Connection>> surplus;
  {
    std::lock_guard<std::mutex> lock(mu_);
    max_idle_ = n < 0 ? 0 : n;
    if (max_open_ > 0 && max_idle_ > max_open_) max_idle_ = max_open_;
    // Trims from the back, so the connections returned last go first. With four idle and a new
    // limit of two, two are dropped and open_ falls by two.
    while (static_cast<int>(idle_.size()) > max_idle_) {
      surplus.push_back(std::move(idle_.back()));
      idle_.pop_back();
      --open_;
    }
    freed_.notify_all();
  }
  for (auto& c : surplus) c->Disconnect();
}

void Pool::SetMaxLifetime(std::chrono::nanoseconds d) {
  std::lock_guard<std::mutex> lock(mu_);
  max_lifetime_ = d.count() < 0 ? std::chrono::nanoseconds(0) : d;
}

bool Pool::Expired(const Connection& c) const {
  return max_lifetime_.count() > 0 &&
         std::chrono::steady_clock::now() - c.created() >= max_lifetime_;
}

Result<std::unique_ptr<Connection>> Pool::Dial() {
  Result<std::unique_ptr<TcpTransport>> t = TcpTransport::Dial(dsn_.host, dsn_.port, dsn_.timeout);
  if (!t.ok()) return t.status();
  if (tls_ == nullptr) return Connection::Open(std::move(*t), dsn_.user, dsn_.password);
  Result<std::unique_ptr<TlsTransport>> secured = TlsTransport::Handshake(std::move(*t), *tls_);
  if (!secured.ok()) return secured.status();
  return Connection::Open(std::move(*secured), dsn_.user, dsn_.password);
}

Result<std::unique_ptr<Connection>> Pool::Acquire() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (closed_) return Status::Error("sql: database is closed");
    if (!idle_.empty()) {
      std::unique_ptr<Connection> c = std::move(idle_.front());
      idle_.pop_front();
      if (!Expired(*c) && !c->broken()) return c;
      --open_;
      lock.unlock();
      c->Disconnect();
      c.reset();
      lock.lock();
      // The dropped connection left a free slot that a waiter may take. This call then starts
      // over, because closed_ and the queue may have changed while the lock was released.
      freed_.notify_one();
      continue;
    }
    if (max_open_ <= 0 || open_ < max_open_) break;
    freed_.wait(lock);
  }
  // Reserves the slot before unlocking: with a limit of 5 and four open, a second caller arriving
  // during the dial sees 5 and waits.
  ++open_;
  lock.unlock();
  Result<std::unique_ptr<Connection>> c = Dial();
  if (!c.ok()) {
    lock.lock();
    --open_;
    freed_.notify_one();
  }
  return c;
}

void Pool::Release(std::unique_ptr<Connection> c) {
  if (c == nullptr) return;
  std::unique_lock<std::mutex> lock(mu_);
  if (!closed_ && !c->broken() && !Expired(*c) && static_cast<int>(idle_.size()) < max_idle_) {
    idle_.push_back(std::move(c));
    freed_.notify_one();
    return;
  }
  --open_;
  freed_.notify_one();
  lock.unlock();
  c->Disconnect();
}

void Pool::Close() {
  std::deque<std::unique_ptr<Connection>> idle;
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    idle.swap(idle_);
    open_ -= static_cast<int>(idle.size());
    freed_.notify_all();
  }
  for (auto& c : idle) c->Disconnect();
}

}  // namespace moltrix::hdb
