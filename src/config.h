// The settings record. Filled once at start-up, before the command line is parsed,
// from the environment; only read afterwards, by any number of threads, without locks.
#pragma once

#include <string>

namespace moltrix {

// How the connection to the database is encrypted, as start-up resolved it from TLS,
// TLS_CA_FILE, TLS_SERVER_NAME and TLS_INSECURE_SKIP_VERIFY (collector/db_settings.h).
// Enabled false: plain TCP.
struct TlsConfig {
  bool Enabled = false;
  std::string ServerName;  // empty: HOST
  std::string CaFile;      // empty: the system's trust store
  bool InsecureSkipVerify = false;
};

// The database settings, taken as they stand from HOST, PORT, USER, PASS and TIMEOUT
// (empty when unset); the password may come from PASS_FILE instead. What they mean to the
// connection is decided by the collector's connection string and the SQL client.
struct DatabaseConfig {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;  // never logged or shown: see startup::MaskedDatabaseConfig()
  std::string Timeout;
  TlsConfig Tls;
};

// The name the database's certificate is verified against: TLS_SERVER_NAME, else HOST.
inline const std::string& TlsServerName(const DatabaseConfig& db) {
  return db.Tls.ServerName.empty() ? db.Host : db.Tls.ServerName;
}

struct Config {
  DatabaseConfig Databases;
};

}  // namespace moltrix
