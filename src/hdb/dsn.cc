#include "hdb/dsn.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/bool_word.h"
#include "base/percent.h"
#include "base/quote.h"

namespace moltrix::hdb {
namespace {

// The bytes a data source name may carry unescaped in its user information and in its
// host (which also takes an IPv6 literal's brackets, a zone's "%" and, as Go's URL
// reader does, any byte from 0x80 up).
bool ValidUserinfoChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return IsUriUnreserved(c) || IsUriSubDelim(c) || c == ':' || c == '%' || c == '@';
}

bool ValidHostChar(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 0x80 || IsUriUnreserved(c) || IsUriSubDelim(c)) return true;
  switch (c) {
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
    case '%':
      return true;
    default:
      return false;
  }
}

bool AllDigits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A whole number with an optional sign, as Go's strconv.Atoi reads it.
bool ParseWholeNumber(std::string_view s, std::int64_t& out) {
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !AllDigits(digits)) return false;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return false;
  if (v > static_cast<std::uint64_t>(INT64_MAX) + (negative ? 1 : 0)) return false;
  out = negative ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
  return true;
}

}  // namespace

Result<Dsn> ParseDsn(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Status::Error("invalid connection string: control character in URL");
    }
  }
  // Fragment, then scheme.
  std::string_view rest = s.substr(0, s.find('#'));
  std::size_t colon = rest.find(':');
  std::string scheme(rest.substr(0, colon == std::string_view::npos ? 0 : colon));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "hdb") {
    return Status::Error(
        "invalid connection string: expected hdb://USER:PASSWORD@HOST:PORT?timeout=N");
  }
  rest.remove_prefix(colon + 1);
  std::string_view query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) != "//") {
    return Status::Error(
        "invalid connection string: expected hdb://USER:PASSWORD@HOST:PORT?timeout=N");
  }
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find('/'));

  Dsn dsn;
  std::string_view hostport = authority;
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    hostport = authority.substr(at + 1);
    for (char c : userinfo) {
      if (!ValidUserinfoChar(c))
        return Status::Error("invalid connection string: invalid userinfo");
    }
    std::size_t sep = userinfo.find(':');
    std::string_view user = userinfo.substr(0, sep);
    std::string_view password =
        sep == std::string_view::npos ? std::string_view() : userinfo.substr(sep + 1);
    if (!PercentDecode(user, PlusSign::kItself, dsn.user) ||
        !PercentDecode(password, PlusSign::kItself, dsn.password)) {
      return Status::Error("invalid connection string: invalid URL escape in the user information");
    }
  }

  // Host and port: an IPv6 literal in brackets, else the port follows the last ":".
  std::string_view host = hostport, colon_port;
  if (!hostport.empty() && hostport[0] == '[') {
    std::size_t close = hostport.find(']');
    if (close == std::string_view::npos) {
      return Status::Error("invalid connection string: missing ']' in host");
    }
    host = hostport.substr(1, close - 1);
    colon_port = hostport.substr(close + 1);
    if (!colon_port.empty() && colon_port[0] != ':') {
      return Status::Error("invalid port \"" + std::string(colon_port) + "\" after host");
    }
  } else if (std::size_t c = hostport.rfind(':'); c != std::string_view::npos) {
    host = hostport.substr(0, c);
    colon_port = hostport.substr(c);
  }
  if (!colon_port.empty() && !AllDigits(colon_port.substr(1))) {
    return Status::Error("invalid port \"" + std::string(colon_port) + "\" after host");
  }
  for (char c : host) {
    if (!ValidHostChar(c)) {
      return Status::Error(std::string("invalid character \"") + c + "\" in host name");
    }
  }
  if (!PercentDecode(host, PlusSign::kItself, dsn.host)) {
    return Status::Error("invalid URL escape in host \"" + std::string(host) + "\"");
  }
  dsn.port = colon_port.empty() ? "" : std::string(colon_port.substr(1));

  // Query parameters: every one is read once; a repeated key is refused rather than
  // letting one of two differing values win silently.
  dsn.timeout = kDefaultTimeout;
  std::vector<std::string> seen;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string key, value;
    if (!PercentDecode(pair.substr(0, eq), PlusSign::kBlank, key) ||
        !PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                       PlusSign::kBlank, value)) {
      continue;
    }
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
      return Status::Error("invalid connection string: parameter " + Quote(key) +
                           " given more than once");
    }
    seen.push_back(key);
    if (key == "timeout") {
      std::int64_t seconds = 0;
      if (!ParseWholeNumber(value, seconds)) {
        return Status::Error("failed to parse timeout: " + value);
      }
      // Beyond ~30 years the limit is no limit; this also keeps the nanoseconds in range.
      constexpr std::int64_t kMaxSeconds = 1'000'000'000;
      dsn.timeout = seconds <= 0 ? std::chrono::nanoseconds(0)
                                 : std::chrono::seconds(seconds > kMaxSeconds ? 0 : seconds);
    } else if (key == "TLSServerName") {
      dsn.tls.enabled = true;
      dsn.tls.server_name = std::move(value);
    } else if (key == "TLSRootCAFile") {
      dsn.tls.enabled = true;
      dsn.tls.root_ca_file = std::move(value);
    } else if (key == "TLSInsecureSkipVerify") {
      std::optional<bool> on = ParseBoolWord(value);
      if (!on) return Status::Error("failed to parse TLSInsecureSkipVerify: " + value);
      dsn.tls.enabled = true;
      dsn.tls.insecure_skip_verify = *on;
    }
  }
  return dsn;
}

}  // namespace moltrix::hdb
