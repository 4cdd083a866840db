// Loopback ports for tests, never fixed numbers (other test runs share the machine).
// Thread-safe.
#pragma once

namespace moltrix::testing {

// A port on 127.0.0.1 that was free a moment ago (bound and released again). Another
// process could take it in between; use it for a program that binds it right away.
int FreePort();

// A port on 127.0.0.1 on which a connect is refused for as long as the object lives: it
// stays bound without listening, so no one else can take it.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace moltrix::testing
