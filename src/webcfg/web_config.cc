/*
 * Turns the YAML text of the web configuration into a WebConfig: TLS settings, response headers,
 * users, a rate limit, and warnings for settings that are legal but doubtful. LoadWebConfig reads
 * the file and hands the text to ParseWebConfig, which parses it and lets a Reader walk the tree,
 * one method per section. Field helpers return an empty Check on success or a FieldError, and the
 * first error travels up unchanged until ParseWebConfig puts the file's name in front. A failed
 * parse returns only the error, so a half-filled WebConfig never gets out.
 */
#include "webcfg/web_config.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <set>
#include <tuple>

#include "base/quote.h"
#include "base/small_file.h"

namespace moltrix::webcfg {
namespace {

// Far more than any real file; a bound so that a wrong path (a device, a log) cannot
// fill the memory.
constexpr size_t kMaxFileBytes = 1 << 20;

using http::ClientAuth;
using http::TlsVersion;

// A failure while reading one field; turned into the file's error text at the top.
struct FieldError {
  std::string field;
  std::string what;
};

using Check = std::optional<FieldError>;

// Builds the dotted path shown in errors: "rate_limit" and "burst" give "rate_limit.burst". At the
// top level the parent is empty, and no leading dot appears.
std::string Join(const std::string& parent, const std::string& key) {
  return parent.empty() ? key : parent + "." + key;
}

// Calls `each(key, value)` for every entry of a mapping, refusing keys that are not
// in `known` (when given), repeated keys and keys that are not plain texts.
template <class Each>
Check ForEachEntry(const YAML::Node& map, const std::string& field,
                   const std::set<std::string>* known, Each each) {
  if (!map.IsMap()) return FieldError{field, "expected a mapping of keys to values"};
  std::set<std::string> seen;
  for (const auto& entry : map) {
    // Scalar() below gives useful text only for a scalar key; a list or mapping used as a key is
    // refused first.
    if (!entry.first.IsScalar()) return FieldError{field, "keys must be texts"};
    const std::string key = entry.first.Scalar();
    // Checked before repetition, so a misspelt key is reported as unknown even when it appears
    // twice. Callers that pass a null set judge the keys in their callback.
    if (known != nullptr && known->count(key) == 0) {
      return FieldError{Join(field, key), "unknown key"};
    }
    // The comparison is exact, so names differing only in letter case pass here; Headers adds its
    // own check for those.
    if (!seen.insert(key).second) return FieldError{Join(field, key), "key given twice"};
    if (Check failed = each(key, entry.second)) return failed;
  }
  return std::nullopt;
}

// A key written without a value ("burst:") is a null node, and the readers treat it like a key
// that was left out.
bool Absent(const YAML::Node& node) { return !node.IsDefined() || node.IsNull(); }

// An absent value succeeds with an empty text, so callers see no difference between a missing key,
// a blank one and "". Numbers arrive as their written text, which is how Rate gets "5" to parse
// itself.
Check Text(const YAML::Node& node, const std::string& field, std::string& out) {
  if (Absent(node)) {
    out.clear();
    return std::nullopt;
  }
  if (!node.IsScalar()) return FieldError{field, "expected a text"};
  out = node.Scalar();
  return std::nullopt;
}

// An absent node is an error here, unlike in Text and TextList, so callers test Absent first to
// keep their default. Only these six spellings count; "yes", "on" and "1" are refused.
Check Bool(const YAML::Node& node, const std::string& field, bool& out) {
  if (!node.IsScalar()) return FieldError{field, "expected true or false"};
  const std::string& text = node.Scalar();
  if (text == "true" || text == "True" || text == "TRUE") {
    out = true;
  } else if (text == "false" || text == "False" || text == "FALSE") {
    out = false;
  } else {
    return FieldError{field, "expected true or false, not " + Quote(text)};
  }
  return std::nullopt;
}

Check TextList(const YAML::Node& node, const std::string& field, std::vector<std::string>& out) {
  // Cleared first, so an absent list gives an empty one rather than what the vector held before.
  out.clear();
  if (Absent(node)) return std::nullopt;
  if (!node.IsSequence()) return FieldError{field, "expected a list of texts"};
  for (const auto& item : node) {
    if (!item.IsScalar()) return FieldError{field, "expected a list of texts"};
    out.push_back(item.Scalar());
  }
  return std::nullopt;
}

// A relative file name is taken from the directory of the configuration file.
std::string Resolve(const std::string& config_path, const std::string& name) {
  // An empty name must stay empty, because later checks and the reloader's file list take empty to
  // mean not given.
  if (name.empty() || name[0] == '/') return name;
  const size_t slash = config_path.rfind('/');
  // A configuration path without a slash lies in the working directory, where a relative name
  // already points.
  if (slash == std::string::npos) return name;
  // The slash itself is kept: "/etc/moltrix/web.yml" and "tls/cert.pem" give
  // "/etc/moltrix/tls/cert.pem".
  return config_path.substr(0, slash + 1) + name;
}

// Exact match, letter case included: "tls12" gives nullopt, which Tls reports together with the
// accepted names.
std::optional<TlsVersion> ParseVersion(const std::string& text) {
  if (text == "TLS10") return TlsVersion::kTls10;
  if (text == "TLS11") return TlsVersion::kTls11;
  if (text == "TLS12") return TlsVersion::kTls12;
  if (text == "TLS13") return TlsVersion::kTls13;
  return std::nullopt;
}

std::optional<ClientAuth> ParseClientAuth(const std::string& text) {
  // Empty is what Tls passes when client_auth_type is missing or blank, so no client certificate
  // is asked for by default.
  if (text == "" || text == "NoClientCert") return ClientAuth::kNone;
  if (text == "RequestClientCert") return ClientAuth::kRequest;
  if (text == "RequireAnyClientCert") return ClientAuth::kRequireAny;
  if (text == "VerifyClientCertIfGiven") return ClientAuth::kVerifyIfGiven;
  if (text == "RequireAndVerifyClientCert") return ClientAuth::kRequireAndVerify;
  return std::nullopt;
}

// One row of the suite table. The flag decides which of two lists the suite joins, because OpenSSL
// configures TLS 1.3 suites separately from those of TLS 1.2 and older. Two format names may share
// one OpenSSL name, as the ChaCha20 rows with and without the _SHA256 ending do.
struct CipherName {
  const char* format;   // the name the file uses
  const char* openssl;  // OpenSSL's name
  bool tls13;
};

// The suites the format names, with OpenSSL's names. Whether the linked OpenSSL can
// use one is judged when the TLS context is made.
constexpr CipherName kCiphers[] = {
    {"TLS_AES_128_GCM_SHA256", "TLS_AES_128_GCM_SHA256", true},
    {"TLS_AES_256_GCM_SHA384", "TLS_AES_256_GCM_SHA384", true},
    {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256", true},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384", false},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305", "ECDHE-ECDSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305", "ECDHE-RSA-CHACHA20-POLY1305", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA", false},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256", "ECDHE-ECDSA-AES128-SHA256", false},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256", "ECDHE-RSA-AES128-SHA256", false},
    {"TLS_RSA_WITH_AES_128_GCM_SHA256", "AES128-GCM-SHA256", false},
    {"TLS_RSA_WITH_AES_256_GCM_SHA384", "AES256-GCM-SHA384", false},
    {"TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", false},
    {"TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", false},
    {"TLS_RSA_WITH_AES_128_CBC_SHA256", "AES128-SHA256", false},
    {"TLS_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", false},
    {"TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA", "ECDHE-RSA-DES-CBC3-SHA", false},
    {"TLS_RSA_WITH_RC4_128_SHA", "RC4-SHA", false},
    {"TLS_ECDHE_ECDSA_WITH_RC4_128_SHA", "ECDHE-ECDSA-RC4-SHA", false},
    {"TLS_ECDHE_RSA_WITH_RC4_128_SHA", "ECDHE-RSA-RC4-SHA", false},
};

struct CurveName {
  const char* format;
  const char* openssl;
};

constexpr CurveName kCurves[] = {
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
    {"X25519", "X25519"},
    {"X25519MLKEM768", "X25519MLKEM768"},
};

// The entry of `table` whose name in the file is `name`, or null.
template <class Entry, size_t N>
const Entry* Named(const Entry (&table)[N], const std::string& name) {
  // A linear search is enough for tables this small. Entry only needs a member called format, so
  // the same code serves suites and curves.
  for (const Entry& e : table) {
    if (name == e.format) return &e;
  }
  return nullptr;
}

// "1s", "1.5h", "1m30s", "250ms": decimal numbers each with a unit (ns, us, µs, ms, s,
// m, h); "0" alone is zero.
std::optional<std::chrono::nanoseconds> ParseDuration(const std::string& text) {
  // The one number accepted without a unit; "5" fails further down because its unit is empty.
  if (text == "0") return std::chrono::nanoseconds(0);
  if (text.empty()) return std::nullopt;
  // Summed in nanoseconds: "1m30s" adds 1 × 60e9 and 30 × 1e9 to make 90e9, and "1.5h" gives
  // 5400e9.
  long double total = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    while (i < text.size() && (std::isdigit(static_cast<unsigned char>(text[i])) || text[i] == '.'))
      ++i;
    // Each part must begin with a digit or a dot, so signs and leading blanks are refused: "-1s"
    // stops here.
    if (i == start) return std::nullopt;
    const std::string number = text.substr(start, i - start);
    // A lone dot has no digits for stold to convert, and with "1.2.3" stold would quietly stop at
    // the second dot. ".5s" and "1.s" pass.
    if (number == "." || std::count(number.begin(), number.end(), '.') > 1) return std::nullopt;
    const size_t unit_start = i;
    // The unit runs up to the next digit or dot, so stray characters become part of it: "1 s" has
    // the unit " s", which matches none of the names below.
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != '.')
      ++i;
    const std::string unit = text.substr(unit_start, i - unit_start);
    long double scale = 0;
    if (unit == "ns") {
      // The scale is the number of nanoseconds in one unit. The two escaped spellings below are
      // the UTF-8 forms of the micro sign and of the Greek letter mu, which look alike.
      scale = 1;
    } else if (unit == "us" || unit == "\xC2\xB5s" || unit == "\xCE\xBCs") {
      scale = 1e3;
    } else if (unit == "ms") {
      scale = 1e6;
    } else if (unit == "s") {
      scale = 1e9;
    } else if (unit == "m") {
      scale = 60e9;
    } else if (unit == "h") {
      scale = 3600e9;
    } else {
      return std::nullopt;
    }
    total += std::stold(number) * scale;
    // The largest int64_t is about 9.223e18, so this bound, some 292 years, keeps the cast below
    // in range. It is tested after each part, before the sum can grow further.
    if (total > 9.2e18L) return std::nullopt;
  }
  // The cast drops fractions of a nanosecond, so "0.5ns" becomes zero.
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

// A bcrypt hash as crypt(3) writes it: $2a$, $2b$ or $2y$, a two-digit cost from 04 to
// 31, then 53 characters of bcrypt's base-64 (salt and digest).
bool IsBcryptHash(const std::string& hash) {
  // The prefix "$2b$12$" takes 7 characters, and 53 more make 60. The length is tested first, so
  // the fixed indexes below stay within the string.
  if (hash.size() != 60 || hash[0] != '$' || hash[1] != '2' || hash[3] != '$' || hash[6] != '$') {
    return false;
  }
  if (hash[2] != 'a' && hash[2] != 'b' && hash[2] != 'y') return false;
  if (!std::isdigit(static_cast<unsigned char>(hash[4])) ||
      !std::isdigit(static_cast<unsigned char>(hash[5]))) {
    return false;
  }
  // Two digits give the cost, so "12" becomes 1 × 10 + 2 = 12. "03" and "32" fall just outside the
  // range.
  const int cost = (hash[4] - '0') * 10 + (hash[5] - '0');
  if (cost < 4 || cost > 31) return false;
  // Only the alphabet is checked here; whether a password matches cannot be told from the hash
  // alone.
  for (size_t i = 7; i < hash.size(); ++i) {
    const char c = hash[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '/') return false;
  }
  return true;
}

// Walks the parsed tree and fills the WebConfig given to it. It holds references to the path and
// the result, so both must outlive it. Cross-field rules are checked only after a section's
// entries are read, since YAML keys may come in any order.
class Reader {
 public:
  Reader(const std::string& path, WebConfig& out) : path_(path), out_(out) {}

  Check Top(const YAML::Node& root) {
    if (Absent(root)) return std::nullopt;  // an empty file: plain HTTP, no users
    static const std::set<std::string> kKeys = {"tls_server_config", "http_server_config",
                                                "basic_auth_users", "rate_limit"};
    return ForEachEntry(root, "", &kKeys,
                        [&](const std::string& key, const YAML::Node& value) -> Check {
                          // A section name with nothing after it counts as not given, so its
                          // reader never sees a null node.
                          if (Absent(value)) return std::nullopt;
                          if (key == "tls_server_config") return Tls(value);
                          if (key == "http_server_config") return HttpServer(value);
                          if (key == "basic_auth_users") return Users(value);
                          // Only rate_limit can get here, because ForEachEntry has already refused
                          // names outside kKeys. A key added to that set needs its own branch
                          // above, or it would be read as a rate limit.
                          return Rate(value);
                        });
  }

 private:
  Check Tls(const YAML::Node& node) {
    static const std::set<std::string> kKeys = {"cert",
                                                "key",
                                                "client_ca",
                                                "cert_file",
                                                "key_file",
                                                "client_auth_type",
                                                "client_ca_file",
                                                "client_allowed_sans",
                                                "min_version",
                                                "max_version",
                                                "cipher_suites",
                                                "prefer_server_cipher_suites",
                                                "curve_preferences"};
    const std::string f = "tls_server_config";
    // Collected in a local and moved into the result at the end, so the settings get a TLS section
    // only once every check has passed.
    http::TlsSettings tls;
    std::string auth_type, min_version, max_version;
    std::vector<std::string> ciphers, curves;
    // Tells an empty mapping from one with keys. "tls_server_config: {}" warns and serves plain
    // HTTP, while a lone "cert_file:" without a value counts as an attempt at TLS and fails for
    // want of a certificate.
    bool any = false;
    Check failed =
        ForEachEntry(node, f, &kKeys, [&](const std::string& key, const YAML::Node& v) -> Check {
          any = true;
          const std::string field = Join(f, key);
          if (key == "cert") return Text(v, field, tls.cert_pem);
          if (key == "key") return Text(v, field, tls.key_pem);
          if (key == "client_ca") return Text(v, field, tls.client_ca_pem);
          if (key == "cert_file") return Text(v, field, tls.cert_file);
          if (key == "key_file") return Text(v, field, tls.key_file);
          if (key == "client_auth_type") return Text(v, field, auth_type);
          if (key == "client_ca_file") return Text(v, field, tls.client_ca_file);
          if (key == "client_allowed_sans") return TextList(v, field, tls.client_allowed_sans);
          if (key == "min_version") return Text(v, field, min_version);
          if (key == "max_version") return Text(v, field, max_version);
          if (key == "cipher_suites") return TextList(v, field, ciphers);
          if (key == "prefer_server_cipher_suites") {
            // A blank value keeps the default of TlsSettings, since Bool would refuse it.
            return Absent(v) ? std::nullopt : Bool(v, field, tls.prefer_server_ciphers);
          }
          // Reached for curve_preferences alone; the other known keys have returned above.
          return TextList(v, field, curves);
        });
    if (failed) return failed;
    if (!any) {
      out_.warnings.push_back("tls_server_config is empty: serving plain HTTP");
      return std::nullopt;
    }

    // Two sources for one item would leave it unclear which is used, so each pair must have at
    // most one side filled. Blank values count as not given.
    if (!tls.cert_file.empty() && !tls.cert_pem.empty()) {
      return FieldError{f + ".cert", "give either cert or cert_file, not both"};
    }
    if (!tls.key_file.empty() && !tls.key_pem.empty()) {
      return FieldError{f + ".key", "give either key or key_file, not both"};
    }
    if (!tls.client_ca_file.empty() && !tls.client_ca_pem.empty()) {
      return FieldError{f + ".client_ca", "give either client_ca or client_ca_file, not both"};
    }
    const bool has_cert = !tls.cert_file.empty() || !tls.cert_pem.empty();
    const bool has_key = !tls.key_file.empty() || !tls.key_pem.empty();
    if (!has_cert) return FieldError{f + ".cert_file", "missing: the server needs a certificate"};
    if (!has_key) return FieldError{f + ".key_file", "missing: the server needs a private key"};
    // Only file names are resolved; inline PEM text has no path. The reloader later watches these
    // resolved names.
    tls.cert_file = Resolve(path_, tls.cert_file);
    tls.key_file = Resolve(path_, tls.key_file);
    tls.client_ca_file = Resolve(path_, tls.client_ca_file);

    std::optional<ClientAuth> auth = ParseClientAuth(auth_type);
    if (!auth) {
      return FieldError{f + ".client_auth_type",
                        "unknown value " + Quote(auth_type) +
                            " (NoClientCert, RequestClientCert, RequireAnyClientCert, "
                            "VerifyClientCertIfGiven or RequireAndVerifyClientCert)"};
    }
    tls.client_auth = *auth;
    // Resolve leaves an empty name empty, so this test still holds after the paths were rewritten.
    const bool has_ca = !tls.client_ca_file.empty() || !tls.client_ca_pem.empty();
    // These two modes check the client's certificate against a CA, so they cannot work without
    // one. RequireAnyClientCert asks for a certificate but needs no CA here.
    if ((tls.client_auth == ClientAuth::kVerifyIfGiven ||
         tls.client_auth == ClientAuth::kRequireAndVerify) &&
        !has_ca) {
      return FieldError{f + ".client_ca_file",
                        "missing: " + auth_type + " verifies client certificates against it"};
    }
    if (has_ca && tls.client_auth == ClientAuth::kNone) {
      out_.warnings.push_back(
          "tls_server_config.client_ca_file is set but client_auth_type is NoClientCert: "
          "client certificates are not asked for");
    }
    // A list of allowed names means something only when each client must present a certificate.
    // With RequestClientCert or VerifyClientCertIfGiven a client may send none, so the combination
    // is refused instead of being ignored.
    if (!tls.client_allowed_sans.empty() && tls.client_auth != ClientAuth::kRequireAny &&
        tls.client_auth != ClientAuth::kRequireAndVerify) {
      return FieldError{f + ".client_allowed_sans",
                        "needs client_auth_type RequireAnyClientCert or "
                        "RequireAndVerifyClientCert, which make clients send a certificate"};
    }

    // The pointers let one body handle both keys: each tuple holds the text read, the setting to
    // fill and the key's name for the error. An empty text leaves the setting at its default.
    for (auto [text, target, name] : {std::tuple{&min_version, &tls.min_version, "min_version"},
                                      std::tuple{&max_version, &tls.max_version, "max_version"}}) {
      if (text->empty()) continue;
      std::optional<TlsVersion> v = ParseVersion(*text);
      if (!v) {
        return FieldError{f + "." + name,
                          "unknown version " + Quote(*text) + " (TLS10, TLS11, TLS12 or TLS13)"};
      }
      *target = *v;
    }
    // An unset maximum sets no upper limit to compare. The comparison relies on the enumerators
    // rising with the protocol version: TLS12 as maximum with TLS13 as minimum is refused.
    if (tls.max_version != TlsVersion::kDefault && tls.max_version < tls.min_version) {
      return FieldError{f + ".max_version", "lower than min_version"};
    }
    if (tls.min_version < TlsVersion::kTls12) {
      out_.warnings.push_back(
          "tls_server_config.min_version allows TLS versions older than 1.2, "
          "which are weak; use them only for clients that need them");
    }

    // Suites keep the file's order within each of the two lists. With
    // "TLS_RSA_WITH_AES_128_CBC_SHA" and then "TLS_AES_128_GCM_SHA256", the first goes to the TLS
    // 1.2 list as "AES128-SHA" and the second to the TLS 1.3 list under its own name.
    for (const std::string& name : ciphers) {
      const CipherName* found = Named(kCiphers, name);
      if (found == nullptr) {
        return FieldError{f + ".cipher_suites", "unknown cipher suite " + Quote(name)};
      }
      (found->tls13 ? tls.ciphers_tls13 : tls.ciphers_tls12).push_back(found->openssl);
    }
    for (const std::string& name : curves) {
      const CurveName* found = Named(kCurves, name);
      if (found == nullptr) {
        return FieldError{f + ".curve_preferences", "unknown curve " + Quote(name)};
      }
      // The order of the file is kept here as well.
      tls.curves.push_back(found->openssl);
    }
    out_.settings.tls = std::move(tls);
    return std::nullopt;
  }

  Check HttpServer(const YAML::Node& node) {
    static const std::set<std::string> kKeys = {"http2", "headers"};
    const std::string f = "http_server_config";
    return ForEachEntry(node, f, &kKeys, [&](const std::string& key, const YAML::Node& v) -> Check {
      if (key == "http2") {
        bool on = true;
        if (!Absent(v)) {
          // The value is still checked, so "http2: maybe" is an error even though a valid value
          // changes nothing but the warning.
          if (Check failed = Bool(v, f + ".http2", on)) return failed;
        }
        out_.warnings.push_back("http_server_config.http2 has no effect: moltrix speaks HTTP/1.1");
        return std::nullopt;
      }
      if (Absent(v)) return std::nullopt;
      return Headers(v, f + ".headers");
    });
  }

  // Accepts a fixed set of headers, matched without regard to letter case and stored in the
  // spelling of kNames. X-Frame-Options and X-Content-Type-Options must also hold a known value;
  // for the others only the one-line rule applies.
  Check Headers(const YAML::Node& node, const std::string& f) {
    static const char* const kNames[] = {"Content-Security-Policy", "X-Frame-Options",
                                         "X-Content-Type-Options", "X-XSS-Protection",
                                         "Strict-Transport-Security"};
    std::set<std::string> seen;
    return ForEachEntry(
        node, f, nullptr, [&](const std::string& key, const YAML::Node& v) -> Check {
          const char* name = nullptr;
          for (const char* n : kNames) {
            if (boost::beast::iequals(key, n)) name = n;
          }
          if (name == nullptr) return FieldError{Join(f, key), "this header cannot be set here"};
          // Holds the spelling from kNames, so "x-frame-options" beside "X-Frame-Options" is
          // caught here though ForEachEntry sees two different keys. A blank value counts as given
          // too.
          if (!seen.insert(name).second) return FieldError{Join(f, key), "header given twice"};
          std::string value;
          if (Check failed = Text(v, Join(f, key), value)) return failed;
          if (value.empty()) return std::nullopt;  // blank: not sent
          // A carriage return or line feed would end the header early and turn the rest of the
          // value into further header lines.
          if (value.find_first_of("\r\n") != std::string::npos ||
              value.find('\0') != std::string::npos) {
            return FieldError{Join(f, key), "a header value must be one line"};
          }
          if (std::string_view(name) == "X-Frame-Options" &&
              !boost::beast::iequals(value, "deny") &&
              !boost::beast::iequals(value, "sameorigin")) {
            return FieldError{Join(f, key), "must be deny or sameorigin, not " + Quote(value)};
          }
          if (std::string_view(name) == "X-Content-Type-Options" &&
              !boost::beast::iequals(value, "nosniff")) {
            return FieldError{Join(f, key), "must be nosniff, not " + Quote(value)};
          }
          out_.settings.headers.emplace_back(name, value);
          return std::nullopt;
        });
  }

  Check Users(const YAML::Node& node) {
    const std::string f = "basic_auth_users";
    return ForEachEntry(
        node, f, nullptr, [&](const std::string& user, const YAML::Node& v) -> Check {
          const std::string field = Join(f, user);
          // Basic authentication sends "user:password" and the first colon ends the name, so such
          // a user could never log in.
          if (user.find(':') != std::string::npos) {
            return FieldError{field, "a user name cannot hold ':' in basic authentication"};
          }
          std::string hash;
          // A user without a value yields an empty hash, which the length test in IsBcryptHash
          // refuses, so no account comes without a password.
          if (Check failed = Text(v, field, hash)) return failed;
          // The hash itself stays out of the message: it is as good as a password to
          // anyone who can try guesses offline.
          if (!IsBcryptHash(hash)) {
            return FieldError{field,
                              "not a bcrypt hash (one starts $2a$, $2b$ or $2y$ and is 60 "
                              "characters long)"};
          }
          out_.settings.users.emplace_back(user, hash);
          return std::nullopt;
        });
  }

  Check Rate(const YAML::Node& node) {
    static const std::set<std::string> kKeys = {"interval", "burst"};
    const std::string f = "rate_limit";
    http::RateLimit limit;
    Check failed =
        ForEachEntry(node, f, &kKeys, [&](const std::string& key, const YAML::Node& v) -> Check {
          std::string text;
          if (Check bad = Text(v, Join(f, key), text)) return bad;
          // A blank value keeps the default of RateLimit for that field.
          if (text.empty()) return std::nullopt;
          if (key == "interval") {
            std::optional<std::chrono::nanoseconds> d = ParseDuration(text);
            if (!d)
              return FieldError{f + ".interval",
                                "not a duration (like 1s or 500ms): " + Quote(text)};
            limit.interval = *d;
            return std::nullopt;
          }
          int burst = 0;
          size_t used = 0;
          try {
            // stoi stops at the first character that is no digit and reports how far it got: "5x"
            // gives 5 with used at 1, which is short of the length 2 and refused below.
            burst = std::stoi(text, &used);
          } catch (const std::exception&) {
            // Text without a number, or one too large for int such as "3000000000", throws. Since
            // the text is not empty here, zero can never equal its length, so the test below
            // refuses it.
            used = 0;
          }
          if (used != text.size() || burst < 0) {
            return FieldError{f + ".burst", "not a whole number of requests: " + Quote(text)};
          }
          limit.burst = burst;
          return std::nullopt;
        });
    if (failed) return failed;
    // Checked after both keys are read. An interval of "0" needs no burst, while "1s" with a burst
    // of 0 is refused.
    if (limit.interval.count() > 0 && limit.burst < 1) {
      return FieldError{f + ".burst", "must be at least 1 when an interval is set"};
    }
    out_.settings.rate_limit = limit;
    return std::nullopt;
  }

  const std::string& path_;
  WebConfig& out_;
};

// What error texts name the file by: "web config file /etc/moltrix/web.yml".
std::string SourceOf(const std::string& path) { return "web config file " + path; }

}  // namespace

Result<WebConfig> ParseWebConfig(std::string_view yaml, const std::string& path) {
  WebConfig config;
  config.settings.source = SourceOf(path);
  // The same text goes into settings.source, so other messages can name the file the same way.
  const std::string prefix = config.settings.source + ": ";
  YAML::Node root;
  try {
    root = YAML::Load(std::string(yaml));
  } catch (const YAML::DeepRecursion& e) {
    // DeepRecursion derives from YAML::Exception, so it must be caught first to get its own
    // wording. The parser counts lines from 0, hence the added 1.
    return Status::Error(prefix + "line " + std::to_string(e.mark.line + 1) +
                         ": nested too deeply");
  } catch (const YAML::Exception& e) {
    return Status::Error(prefix + "line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  // Reading the tree can throw as well, for example on access to an invalid node, so YAML
  // exceptions become a Status here too.
  try {
    Reader reader(path, config);
    if (Check failed = reader.Top(root)) {
      // Only an error about the whole document has an empty field, such as a file that holds a
      // list; its message follows the file name directly. Others read like "web config file
      // web.yml: rate_limit.burst: ...".
      return Status::Error(prefix + (failed->field.empty() ? "" : failed->field + ": ") +
                           failed->what);
    }
  } catch (const YAML::Exception& e) {
    return Status::Error(prefix + e.msg);
  }
  return config;
}

Result<WebConfig> LoadWebConfig(const std::string& path) {
  std::string text;
  Status read = ReadSmallFile(path, kMaxFileBytes, ReadWait::kNever, text);
  // Read errors carry the same file description as parse errors. The reloader calls this function
  // for each reload and keeps the settings in force when it fails.
  if (!read.ok()) return read.Wrap(SourceOf(path));
  return ParseWebConfig(text, path);
}

}  // namespace moltrix::webcfg
