// The database settings beyond the five: TLS to the database and the password from a
// file. Their texts are read from the environment together with the five; Resolve checks
// them once the command line has been read and fills the settings record.
//
//   TLS                       true: TLS, verified against the system's trust store and
//                             HOST; false: plain TCP (the next three must then be unset);
//                             empty: plain TCP unless one of the next three turns TLS on.
//   TLS_CA_FILE               PEM file of the authorities to trust instead (turns TLS on).
//   TLS_SERVER_NAME           the name to verify and send as SNI instead of HOST (turns
//                             TLS on).
//   TLS_INSECURE_SKIP_VERIFY  true: TLS without verifying the certificate (turns TLS on).
//   PASS_FILE                 a file holding the password, read here once; one trailing
//                             line feed (or CR LF) is dropped.
// Boolean words: true/false/1/0 in any letter case.
//
// Errors name the variable: `TLS: "yes" is not a boolean (true, false, 1 or 0)`. No error
// text holds the password or any part of the password file. Not thread-safe (start-up).
#pragma once

#include <string>
#include <vector>

#include "base/status.h"
#include "config.h"

namespace moltrix::collector {

struct DatabaseEnv {
  std::string tls;
  std::string tls_ca_file;
  std::string tls_server_name;
  std::string tls_insecure_skip_verify;
  std::string pass_file;
};

// Fills config.Tls and, from PASS_FILE, config.Password. On failure `config` is unchanged.
Status ResolveDatabaseSettings(const DatabaseEnv& env, DatabaseConfig& config);

// What start-up logs about TLS after the settings line: nothing for plain TCP; else one
// info line (what is verified against what), and with verification off a warning.
struct TlsNotice {
  std::string info;
  std::string warning;  // empty: none
};
TlsNotice DescribeTls(const DatabaseConfig& config);

}  // namespace moltrix::collector
