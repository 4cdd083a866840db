// The connection string "hdb://USER:PASSWORD@HOST:PORT?timeout=N[&TLS...]", read the way Go's
// net/url reads a URL: the fragment starts at the first "#", the query at the first "?",
// the authority runs from "//" to the first "/", the user information ends at the LAST
// "@" of the authority and splits at its first ":"; user and password are percent-decoded
// (so any byte reaches the login), the port is the text after the host's last ":".
//
// Every query parameter is read; a parameter given twice is an error, unknown ones and
// pairs that do not decode are ignored. The parameters HANA's Go driver reads for TLS
// turn TLS on when any of them is present: TLSServerName (the name to verify and to
// send as SNI; empty: the host), TLSRootCAFile (a PEM file of the authorities to trust
// instead of the system's), TLSInsecureSkipVerify (true/false/1/0, any letter case).
//
// Errors: `invalid port ":PORT" after host` for a port that is not all digits;
// "failed to parse timeout: TEXT" for a timeout that is not a whole number;
// "failed to parse TLSInsecureSkipVerify: TEXT" for a word that is not a boolean;
// `invalid connection string: parameter "KEY" given more than once`; other
// malformed strings get a short reason. No error text ever contains the password.
// Pure function; thread-safe.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdb {

// How the connection is encrypted; enabled is false for plain TCP.
struct TlsParams {
  bool enabled = false;
  std::string server_name;   // empty: verify the host
  std::string root_ca_file;  // empty: the system's trust store
  bool insecure_skip_verify = false;
};

struct Dsn {
  std::string user;
  std::string password;
  std::string host;  // empty: the local machine
  std::string port;  // digits or empty (= port 0)
  // Bounds the connect and every single read and write; zero = no limit.
  std::chrono::nanoseconds timeout{0};
  TlsParams tls;
};

// The time-out when the string gives none (as the reference client does).
inline constexpr std::chrono::seconds kDefaultTimeout{300};

Result<Dsn> ParseDsn(std::string_view dsn);

}  // namespace moltrix::hdb
