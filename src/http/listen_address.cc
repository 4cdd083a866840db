/*
 * Turns listen address text into a numeric IP and port, and back into text. ResolveListenAddress
 * drives the steps in order: split the text, look up the port, then resolve the host only if it is
 * neither empty nor numeric. The first failing step ends the work, so a bad port is reported
 * without a resolver query. Errors travel as Status values whose text is ready to show.
 */
#include "http/listen_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <memory>

namespace moltrix::http {

namespace {

Status AddressError(std::string_view address, std::string_view why) {
  std::string text = "listen tcp: address ";
  text += address;
  text += ": ";
  text += why;
  return Status::Error(std::move(text));
}

// Both parts are still plain text, without brackets, and either may be empty: ":9460" gives an
// empty host, "localhost:" an empty port.
struct HostPort {
  std::string host;
  std::string port;
};

// Go's net.SplitHostPort rules.
Result<HostPort> SplitHostPort(std::string_view hostport) {
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return AddressError(hostport, "missing port in address");
  HostPort out;
  std::string_view host;
  if (!hostport.empty() && hostport[0] == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return AddressError(hostport, "missing ']' in address");
    // Needed because the last colon may lie inside the brackets: in "[::1]" it is at index 3, yet
    // no port follows.
    if (end + 1 == hostport.size()) return AddressError(hostport, "missing port in address");
    // The last colon must directly follow the bracket. "[::1]:80" has the bracket at 4 and the
    // colon at 5 and passes; "[::1]:80:90" has its last colon at 8 and gets "too many colons";
    // "[::1]x:80" gets "missing port".
    if (end + 1 != colon) {
      if (hostport[end + 1] == ':') return AddressError(hostport, "too many colons in address");
      return AddressError(hostport, "missing port in address");
    }
    host = hostport.substr(1, end - 1);
    // Skips the opening bracket and searches all the rest, port included.
    if (hostport.substr(1).find('[') != std::string_view::npos) {
      return AddressError(hostport, "unexpected '[' in address");
    }
  } else {
    host = hostport.substr(0, colon);
    // Catches an IPv6 address without brackets: "::1:9460" splits into "::1" and "9460", and the
    // colons left in the host reveal it.
    if (host.find(':') != std::string_view::npos) {
      return AddressError(hostport, "too many colons in address");
    }
    if (host.find('[') != std::string_view::npos) {
      return AddressError(hostport, "unexpected '[' in address");
    }
    if (host.find(']') != std::string_view::npos) {
      return AddressError(hostport, "unexpected ']' in address");
    }
  }
  std::string_view port = hostport.substr(colon + 1);
  if (port.find('[') != std::string_view::npos) {
    return AddressError(hostport, "unexpected '[' in address");
  }
  if (port.find(']') != std::string_view::npos) {
    return AddressError(hostport, "unexpected ']' in address");
  }
  out.host = std::string(host);
  out.port = std::string(port);
  return out;
}

// An empty port becomes 0, digits are converted directly, and other text is looked up as a TCP
// service name.
Result<uint16_t> LookupPort(const std::string& port) {
  if (port.empty()) return uint16_t{0};
  bool numeric = true;
  for (char ch : port) numeric = numeric && std::isdigit(static_cast<unsigned char>(ch));
  if (numeric) {
    // The length test comes first so that std::stoul never sees a number too large for it, which
    // would throw; five digits still allow 99999, hence the range test.
    if (port.size() > 5 || std::stoul(port) > 65535) return AddressError(port, "invalid port");
    return static_cast<uint16_t>(std::stoul(port));
  }
  servent entry{};
  servent* found = nullptr;
  char buffer[1024];
  if (getservbyname_r(port.c_str(), "tcp", &entry, buffer, sizeof buffer, &found) == 0 &&
      found != nullptr) {
    // The services entry holds the port in network byte order.
    return static_cast<uint16_t>(ntohs(static_cast<uint16_t>(found->s_port)));
  }
  // Without a services database, the two names a web listener is likely to be given.
  if (port == "http") return uint16_t{80};
  if (port == "https") return uint16_t{443};
  return Status::Error("listen tcp: lookup tcp/" + port + ": unknown port");
}

bool IsNumericAddress(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return true;
  // inet_pton does not accept a zone, so "fe80::1%eth0" is tested as "fe80::1". Without a '%',
  // find returns npos and the whole host is kept.
  std::string bare = host.substr(0, host.find('%'));
  in6_addr v6{};
  return inet_pton(AF_INET6, bare.c_str(), &v6) == 1;
}

Result<std::string> ResolveHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    std::string why = (rc == EAI_NONAME
#ifdef EAI_NODATA
                       || rc == EAI_NODATA
#endif
                       )
                          ? "no such host"
                          : gai_strerror(rc);
    // The message is appended after a colon, so its first letter is lowered to read as part of one
    // sentence.
    if (!why.empty()) why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    return Status::Error("listen tcp: lookup " + host + ": " + why);
  }
  // Frees the list on every return below; chosen points into it, so the owner must outlive the
  // inet_ntop call.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(list, freeaddrinfo);
  const addrinfo* chosen = nullptr;
  for (const addrinfo* p = list; p != nullptr; p = p->ai_next) {
    if (p->ai_family == AF_INET) {
      chosen = p;
      break;
    }
    // Remembers the first IPv6 entry but keeps looking, as a later IPv4 entry replaces it.
    if (chosen == nullptr && p->ai_family == AF_INET6) chosen = p;
  }
  if (chosen == nullptr) return Status::Error("listen tcp: lookup " + host + ": no such host");
  char text[INET6_ADDRSTRLEN] = {};
  const void* raw = chosen->ai_family == AF_INET
                        ? static_cast<const void*>(
                              &reinterpret_cast<const sockaddr_in*>(chosen->ai_addr)->sin_addr)
                        : static_cast<const void*>(
                              &reinterpret_cast<const sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
  if (inet_ntop(chosen->ai_family, raw, text, sizeof text) == nullptr) {
    return Status::Error("listen tcp: lookup " + host + ": " + std::strerror(errno));
  }
  return std::string(text);
}

}  // namespace

std::string ListenEndpoint::String() const {
  std::string out;
  // Brackets keep the colons of an IPv6 address apart from the one before the port, so the result
  // can be parsed again.
  if (ip.find(':') != std::string::npos) {
    out = "[" + ip + "]";
  } else {
    out = ip;
  }
  out += ':';
  out += std::to_string(port);
  return out;
}

Result<ListenEndpoint> ResolveListenAddress(std::string_view address) {
  Result<HostPort> parts = SplitHostPort(address.empty() ? std::string_view(":http") : address);
  if (!parts.ok()) return parts.status();
  Result<uint16_t> port = LookupPort(parts->port);
  if (!port.ok()) return port.status();
  ListenEndpoint endpoint;
  endpoint.port = *port;
  const std::string& host = parts->host;
  // A numeric host is kept as written, so its zone survives into the endpoint.
  if (host.empty() || IsNumericAddress(host)) {
    endpoint.ip = host;
    return endpoint;
  }
  Result<std::string> ip = ResolveHost(host);
  if (!ip.ok()) return ip.status();
  endpoint.ip = std::move(*ip);
  return endpoint;
}

}  // namespace moltrix::http
