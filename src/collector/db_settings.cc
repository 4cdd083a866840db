#include "collector/db_settings.h"

#include <openssl/crypto.h>

#include <optional>

#include "base/bool_word.h"
#include "base/quote.h"
#include "base/small_file.h"
#include "collector/exporter.h"
#include "hdb/dsn.h"
#include "hdb/tls.h"

namespace moltrix::collector {
namespace {

// A password file larger than this is not a password file.
constexpr std::size_t kMaxPassFileSize = 64 << 10;

Result<std::optional<bool>> Boolean(const char* variable, const std::string& text) {
  if (text.empty()) return std::optional<bool>();
  std::optional<bool> value = ParseBoolWord(text);
  if (!value) {
    return Status::Error(std::string(variable) + ": " + Quote(text) +
                         " is not a boolean (true, false, 1 or 0)");
  }
  return value;
}

// The password in `path`, less one trailing line feed or CR LF. Blocking reads, so a pipe
// (a shell's process substitution) works as well as a file.
Status ReadPassFile(const std::string& path, std::string& password) {
  const std::string what = "PASS_FILE: " + Quote(path) + ": ";
  std::string bytes;
  Status status = ReadSmallFile(path, kMaxPassFileSize, ReadWait::kBlock, bytes);
  if (!status.ok()) {
    status = Status::Error(what + status.message());
  } else {
    if (bytes.ends_with("\r\n")) {
      bytes.resize(bytes.size() - 2);
    } else if (bytes.ends_with('\n')) {
      bytes.pop_back();
    }
    // An empty secret is a mount or a deployment gone wrong, not a password.
    if (bytes.empty()) status = Status::Error(what + "holds no password");
  }
  if (status.ok()) password.swap(bytes);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return status;
}

}  // namespace

Status ResolveDatabaseSettings(const DatabaseEnv& env, DatabaseConfig& config) {
  Result<std::optional<bool>> tls = Boolean("TLS", env.tls);
  if (!tls.ok()) return tls.status();
  Result<std::optional<bool>> insecure =
      Boolean("TLS_INSECURE_SKIP_VERIFY", env.tls_insecure_skip_verify);
  if (!insecure.ok()) return insecure.status();

  TlsConfig t;
  t.CaFile = env.tls_ca_file;
  t.ServerName = env.tls_server_name;
  t.InsecureSkipVerify = insecure->value_or(false);
  if (*tls == std::optional<bool>(false)) {
    const std::pair<const char*, const std::string*> others[] = {
        {"TLS_CA_FILE", &env.tls_ca_file},
        {"TLS_SERVER_NAME", &env.tls_server_name},
        {"TLS_INSECURE_SKIP_VERIFY", &env.tls_insecure_skip_verify}};
    for (const auto& [name, value] : others) {
      if (!value->empty()) {
        return Status::Error(std::string("TLS: false contradicts ") + name +
                             ", which asks for TLS; unset one of them");
      }
    }
  }
  t.Enabled =
      tls->value_or(false) || !t.CaFile.empty() || !t.ServerName.empty() || t.InsecureSkipVerify;
  if (t.Enabled && !t.InsecureSkipVerify) {
    if (!t.CaFile.empty()) {
      if (Status s = hdb::CheckCaFile(t.CaFile); !s.ok()) {
        return Status::Error("TLS_CA_FILE: " + s.message());
      }
    }
    if (t.ServerName.empty() && config.Host.empty()) {
      return Status::Error(
          "TLS_SERVER_NAME: no name to verify the database's certificate against; set it or "
          "HOST");
    }
  }

  std::string password = config.Password;
  if (!env.pass_file.empty()) {
    if (!config.Password.empty()) {
      return Status::Error("PASS_FILE: PASS is set as well; set only one of them");
    }
    if (Status s = ReadPassFile(env.pass_file, password); !s.ok()) return s;
  }

  DatabaseConfig resolved = config;
  resolved.Tls = t;
  resolved.Password.swap(password);
  OPENSSL_cleanse(password.data(), password.size());
  // HOST, PORT and TIMEOUT go into the connection string as they stand: a "#" in them
  // would cut off the TLS parameters after it (and the login would go out unencrypted),
  // an "&" could add one (TLSInsecureSkipVerify, or TLS itself where none was asked for).
  // What the client will read must be what was asked for.
  {
    Result<hdb::Dsn> dsn = hdb::ParseDsn(BuildConnectionString(resolved));
    const std::string& name = TlsServerName(resolved);
    const bool differs =
        dsn.ok() &&
        (dsn->tls.enabled != t.Enabled ||
         (t.Enabled && (dsn->tls.server_name != name || dsn->tls.root_ca_file != t.CaFile ||
                        dsn->tls.insecure_skip_verify != t.InsecureSkipVerify)));
    if (differs) {
      const std::pair<const char*, const std::string*> parts[] = {
          {"HOST", &config.Host}, {"PORT", &config.Port}, {"TIMEOUT", &config.Timeout}};
      for (const auto& [variable, value] : parts) {
        if (value->find_first_of("#?&") != std::string::npos) {
          return Status::Error(std::string(variable) + ": " + Quote(*value) +
                               " changes the TLS parameters of the connection string");
        }
      }
      return Status::Error("TLS: the connection string does not carry the TLS settings");
    }
  }
  config = std::move(resolved);
  return Status::Ok();
}

TlsNotice DescribeTls(const DatabaseConfig& config) {
  const TlsConfig& t = config.Tls;
  TlsNotice notice;
  if (!t.Enabled) return notice;
  if (t.InsecureSkipVerify) {
    notice.info = "TLS to the database is on; its certificate is not verified";
    notice.warning =
        "TLS_INSECURE_SKIP_VERIFY: the database's certificate is not verified, so the "
        "connection is encrypted but anyone in the path can pose as the database";
    if (!t.CaFile.empty()) notice.warning += " (TLS_CA_FILE is not used)";
    return notice;
  }
  const std::string& name = TlsServerName(config);
  notice.info = "TLS to the database is on; verifying the name " + Quote(name) + " against " +
                (t.CaFile.empty() ? std::string("the system's trusted authorities")
                                  : "the authorities in " + Quote(t.CaFile));
  return notice;
}

}  // namespace moltrix::collector
