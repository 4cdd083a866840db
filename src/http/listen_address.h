// Reading a listen address of the form host:port.
//
// Pure functions apart from name look-ups (services database, resolver); safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/status.h"

namespace moltrix::http {

// A resolved place to listen on.
struct ListenEndpoint {
  std::string ip;  // numeric IPv4 or IPv6 address (IPv6 may carry a "%zone"); empty = all
  uint16_t port = 0;

  // ":9460", "127.0.0.1:9460" or "[::1]:9460".
  std::string String() const;
};

// Splits "host:port" at its last colon; a host that holds colons must be written in
// brackets ("[::1]:9460"). The empty address means ":http". The port is a number from
// 0 to 65535 or a service name ("http"); the host is empty (all interfaces), a numeric
// address or a name, which is resolved, preferring its first IPv4 address. Errors read
// like "listen tcp: address 9460: missing port in address" or
// "listen tcp: lookup tcp/nope: unknown port".
Result<ListenEndpoint> ResolveListenAddress(std::string_view address);

}  // namespace moltrix::http
