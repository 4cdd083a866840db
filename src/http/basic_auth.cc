#include "http/basic_auth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <memory>

#include "base/ascii.h"

namespace moltrix::http {
namespace {

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base-64 with padding, strictly: a length that is a multiple of four, '='
// only at the end, unused bits zero.
std::optional<std::string> DecodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    const int v = Base64Value(static_cast<unsigned char>(text[i]));
    // The loop bound leaves out the padding, so a '=' met here is misplaced and fails like any
    // foreign byte.
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
      count = 0;
    }
  }
  // Two leftover characters carry 12 bits, 4 of them surplus: "QQ==" gives 16 and 16, so bits is
  // 1040 and 1040 >> 4 is 65, 'A'. Three carry 18 bits, 2 of them surplus.
  if (count == 2) {
    if ((bits & 0xF) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 4);
  } else if (count == 3) {
    if ((bits & 0x3) != 0) return std::nullopt;
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  } else if (count == 1) {
    return std::nullopt;
  }
  return out;
}

// crypt's answer for `password` with the settings of `hash`, or "" when crypt fails.
std::string Crypt(const std::string& password, const std::string& hash) {
  auto data = std::make_unique<crypt_data>();  // about 32 KiB: too big for the stack
  // crypt_rn reads the method, cost and salt from the front of `hash`, so a full stored hash and a
  // bare setting both work.
  const char* out = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof *data);
  if (out == nullptr || out[0] == '*') return {};
  return std::string(out);
}

// The sizes must agree first, because CRYPTO_memcmp reads a.size() bytes from both; its time does
// not depend on where they differ.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<Credentials> ParseBasicAuthorization(std::string_view value) {
  constexpr std::string_view kScheme = "basic ";
  if (!EqualsAsciiNoCase(value.substr(0, kScheme.size()), kScheme)) return std::nullopt;
  value.remove_prefix(kScheme.size());
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  std::optional<std::string> decoded = DecodeBase64(value);
  if (!decoded) return std::nullopt;
  // The first colon splits, so a password may hold colons: "a:b:c" is user "a" with password
  // "b:c".
  const size_t colon = decoded->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

PasswordCheck::PasswordCheck(std::vector<std::pair<std::string, std::string>> users)
    : users_(std::move(users)) {
  // The stand-in has the highest cost of the configured hashes, so refusing an unknown
  // name is never quicker than refusing a known one. It is a setting (a fresh salt)
  // that no answer of crypt equals.
  unsigned long cost = 10;
  for (const auto& [name, hash] : users_) {
    if (hash.size() < 7) continue;
    // In "$2b$12$..." the cost digits stand at indexes 4 and 5, giving 1 * 10 + 2 = 12. Lower
    // costs leave the starting value of 10.
    const unsigned long c = static_cast<unsigned long>((hash[4] - '0') * 10 + (hash[5] - '0'));
    cost = std::max(cost, c);
  }
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2b$", cost, nullptr, 0, setting, sizeof setting) != nullptr) {
    stand_in_ = setting;
  } else if (!users_.empty()) {
    stand_in_ = users_.front().second;  // the answer is thrown away for unknown names
  }
}

bool PasswordCheck::Verify(std::string_view user, std::string_view password) const {
  const std::string* hash = nullptr;
  // The loop does not stop at a match, so of duplicate names the last one counts.
  for (const auto& [name, stored] : users_) {
    if (name == user) hash = &stored;
  }
  if (password.find('\0') != std::string_view::npos) return false;

  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(password.data()), password.size(), digest.data());
  if (hash != nullptr && Cached(user, digest, *hash)) return true;

  const std::string& against = hash != nullptr ? *hash : stand_in_;
  const std::string computed = Crypt(std::string(password), against);
  const bool match = !computed.empty() && SameText(computed, against);
  // An unknown name is refused only after Crypt has run; returning earlier would make it quicker
  // than a wrong password.
  if (hash == nullptr || !match) return false;
  Remember(user, digest, *hash);
  return true;
}

bool PasswordCheck::Cached(std::string_view user, const Digest& password,
                           const std::string& hash) const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->user == user && it->hash == hash &&
        CRYPTO_memcmp(it->password.data(), password.data(), password.size()) == 0) {
      // Moves the entry to the front without copying it, so that Remember evicts it last.
      cache_.splice(cache_.begin(), cache_, it);
      return true;
    }
  }
  return false;
}

void PasswordCheck::Remember(std::string_view user, const Digest& password,
                             const std::string& hash) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Two threads can miss in Cached and compute the same hash at once; the later one finds the
  // entry here and adds no duplicate.
  for (const Entry& e : cache_) {
    if (e.user == user && e.hash == hash && e.password == password) return;
  }
  cache_.push_front(Entry{std::string(user), password, hash});
  if (cache_.size() > kCachedChecks) cache_.pop_back();
}

}  // namespace moltrix::http
