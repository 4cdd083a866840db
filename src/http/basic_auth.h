// Basic authentication: reading the Authorization header and checking a user's
// password against a bcrypt hash.
//
// Hashes are checked by the system's crypt (libxcrypt, thread-safe crypt_rn). A name
// that is not a user is checked against a stand-in hash of the same cost, so that an
// unknown user takes as long to refuse as a wrong password. Successful checks are kept
// in memory (at most kCachedChecks, keyed by user, a SHA-256 of the password and the
// stored hash) so that a scraper that sends the same credentials every few seconds pays
// bcrypt's cost once; failed checks are never kept.
//
// Thread-safety: a PasswordCheck may be used from any number of threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moltrix::http {

struct Credentials {
  std::string user;
  std::string password;
};

// The user and password of an "Authorization: Basic <base64 of user:password>" header
// value; nullopt when the value is not of that form (other scheme, bad base-64, no ':').
std::optional<Credentials> ParseBasicAuthorization(std::string_view value);

class PasswordCheck {
 public:
  static constexpr size_t kCachedChecks = 64;

  // `users`: user name and bcrypt hash, as checked by the configuration reader.
  explicit PasswordCheck(std::vector<std::pair<std::string, std::string>> users);

  // True when `user` is one of the users and `password` matches its hash. A password
  // holding a NUL byte never matches (crypt would read only its first part).
  bool Verify(std::string_view user, std::string_view password) const;

  bool empty() const { return users_.empty(); }

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    std::string user;
    Digest password;
    std::string hash;
  };

  bool Cached(std::string_view user, const Digest& password, const std::string& hash) const;
  void Remember(std::string_view user, const Digest& password, const std::string& hash) const;

  std::vector<std::pair<std::string, std::string>> users_;
  std::string stand_in_;  // the hash unknown users are checked against

  mutable std::mutex mu_;
  mutable std::list<Entry> cache_;  // most recently used first, guarded by mu_
};

}  // namespace moltrix::http
