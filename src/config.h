// The settings record. Filled once at start-up, before the command line is parsed,
// from the environment; only read afterwards, by any number of threads, without locks.
#pragma once

#include <string>

namespace moltrix {

// The database settings, taken as they stand from HOST, PORT, USER, PASS and TIMEOUT
// (empty when unset). What they mean to the connection is decided by the collector's
// connection string and the SQL client.
struct DatabaseConfig {
  std::string Host;
  std::string Port;
  std::string User;
  std::string Password;  // never logged or shown: see MaskedDatabaseConfig() in main.cpp
  std::string Timeout;
};

struct Config {
  DatabaseConfig Databases;
};

}  // namespace moltrix
