// What the endpoint's protection is made of: TLS, basic authentication, extra response
// headers and a request rate limit, as plain values.
//
// Start-up fills these from the web configuration file (see webcfg/web_config.h) and
// hands them to WebGuard (http/web_guard.h). Every file named here is read by the
// guard, not by whoever fills the record. Plain values, safe to copy.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/request.h"

namespace moltrix::http {

// Protocol versions, in order; kDefault leaves the bound to the library's default.
enum class TlsVersion { kDefault, kTls10, kTls11, kTls12, kTls13 };

// How a client certificate is asked for and judged.
enum class ClientAuth {
  kNone,              // no certificate asked for
  kRequest,           // asked for, not required, not verified
  kRequireAny,        // required, not verified
  kVerifyIfGiven,     // not required; verified against the client CAs when sent
  kRequireAndVerify,  // required and verified against the client CAs
};

struct TlsSettings {
  // The server certificate chain and its key: a file, or PEM text given inline.
  std::string cert_file;
  std::string cert_pem;
  std::string key_file;
  std::string key_pem;  // secret: never logged
  ClientAuth client_auth = ClientAuth::kNone;
  // CAs that client certificates are verified against: a file and/or PEM text.
  std::string client_ca_file;
  std::string client_ca_pem;
  // When not empty, a client certificate must carry one of these as a DNS, IP, e-mail
  // or URI subject alternative name (exact match).
  std::vector<std::string> client_allowed_sans;
  TlsVersion min_version = TlsVersion::kTls12;
  TlsVersion max_version = TlsVersion::kDefault;
  // OpenSSL cipher names: TLS 1.2 and older suites (a cipher list), TLS 1.3 suites;
  // empty: the library's defaults.
  std::vector<std::string> ciphers_tls12;
  std::vector<std::string> ciphers_tls13;
  bool prefer_server_ciphers = true;
  // OpenSSL group names in preference order ("P-256", "X25519"); empty: defaults.
  std::vector<std::string> curves;
};

struct RateLimit {
  // At most one request per `interval` on average, bursts of up to `burst`; an
  // interval of zero is no limit.
  std::chrono::nanoseconds interval{0};
  int burst = 0;
};

struct WebSettings {
  // Where the settings came from, for error texts ("web config file /etc/x.yml").
  std::string source;
  std::optional<TlsSettings> tls;  // none: plain HTTP
  // User name and bcrypt hash; empty: no authentication.
  std::vector<std::pair<std::string, std::string>> users;
  std::vector<Header> headers;  // added to every response
  RateLimit rate_limit;
};

}  // namespace moltrix::http
