// Host-name lookup that a caller stops waiting for at its deadline, through the system's
// name service (getaddrinfo: /etc/hosts, nsswitch.conf, resolv.conf all apply).
//
// The empty host (the local machine) and numeric addresses are answered at once on the
// caller's thread. A name is looked up on a helper thread; the caller waits until the
// answer or the deadline, whichever comes first. A lookup whose caller gave up goes on
// until the name service answers and then frees its result; the next caller for the same
// name and port joins it instead of starting another. At most `max_in_flight` helpers run
// at once; a caller that finds them all busy with other names waits for one to finish,
// within its deadline.
//
// Errors read as the connect's do: "dial tcp: lookup HOST: i/o timeout" at the deadline,
// "dial tcp: lookup HOST: no such host", or the name service's own reason.
// Thread-safe. A Resolver may be destroyed while lookups still run; they end on their own.
#pragma once

#include <netdb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/status.h"

namespace moltrix::hdb {

// A getaddrinfo answer; frees the list on destruction.
class AddressList {
 public:
  explicit AddressList(addrinfo* list) : list_(list) {}
  ~AddressList();
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  const addrinfo* first() const { return list_; }

 private:
  addrinfo* const list_;
};

class Resolver {
 public:
  // The lookup a helper runs: getaddrinfo's contract (0 or an EAI_ code; on success *out
  // holds a list that freeaddrinfo releases). Replaceable so tests can stand in a name
  // service that never answers.
  using LookupFunction = std::function<int(const char* host, const char* service,
                                           const addrinfo& hints, addrinfo** out)>;

  explicit Resolver(LookupFunction lookup, int max_in_flight);
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The process's resolver, on getaddrinfo, with a few helpers at most.
  static Resolver& System();

  // Addresses for a TCP connection to `host` (empty = the local machine) at the numeric
  // `service`. `deadline` max() waits as long as the name service takes.
  Result<std::shared_ptr<const AddressList>> Lookup(const std::string& host,
                                                    const std::string& service,
                                                    std::chrono::steady_clock::time_point deadline);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace moltrix::hdb
