// The web configuration file: the YAML file that Prometheus servers and exporters read
// to protect their HTTP endpoint, read into http::WebSettings.
//
// Sections and keys (every one of the format is accepted; any other is an error):
//   tls_server_config: cert_file | cert, key_file | key, client_auth_type,
//     client_ca_file | client_ca, client_allowed_sans, min_version, max_version,
//     cipher_suites, prefer_server_cipher_suites, curve_preferences
//   http_server_config: http2 (accepted, warned about: this server speaks HTTP/1.1),
//     headers (Content-Security-Policy, X-Frame-Options, X-Content-Type-Options,
//     X-XSS-Protection, Strict-Transport-Security)
//   basic_auth_users: user name -> bcrypt hash ($2a$, $2b$, $2y$)
//   rate_limit: interval (a duration such as 1s or 500ms), burst
// Relative file names are taken from the directory of the configuration file. TLS
// versions default to TLS 1.2 at least. Cipher suite and curve names are the ones the
// format documents (TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256, CurveP256, X25519) and are
// turned into OpenSSL's names; a name OpenSSL cannot honour is refused.
//
// Certificates and keys are not read here: the settings name them, and WebGuard reads
// them. Pure functions of their input (LoadWebConfig reads the one file); thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "http/web_settings.h"

namespace moltrix::webcfg {

struct WebConfig {
  http::WebSettings settings;
  // Keys that were accepted but cannot take effect, as log texts.
  std::vector<std::string> warnings;
};

// Reads and checks the file at `path`. Errors read
// "web config file PATH: FIELD: what is wrong", FIELD as a dotted path
// ("tls_server_config.min_version").
Result<WebConfig> LoadWebConfig(const std::string& path);

// The same for file contents already read; `path` names the file in error texts and
// anchors relative file names.
Result<WebConfig> ParseWebConfig(std::string_view yaml, const std::string& path);

}  // namespace moltrix::webcfg
