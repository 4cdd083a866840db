// Salted passwords of recent logins, kept so that a later login with the same password,
// salt, method and round count skips the key derivation (15,000 PBKDF2 rounds by
// default) and only computes the proofs. The server's proof is still checked by the
// caller at every login.
//
// Entries hold the salted password and a keyed fingerprint of the password (never the
// password itself), live in memory only, in pages left out of core dumps, and are wiped
// when replaced or when the cache goes. A changed salt, round count, method or password
// misses and derives afresh. At most `capacity` entries; the least recently used one is
// replaced.
//
// Thread-safety: Get may be called from any thread; the derivation runs outside the
// cache's lock, so concurrent first logins each derive (and the later one is kept).
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/status.h"
#include "hdb/scram.h"

namespace moltrix::hdb {

class SaltedPasswordCache {
 public:
  using Derive = std::function<Result<Key32>(ScramMethod, std::string_view, Bytes, std::uint32_t)>;

  // `derive` computes a salted password on a miss (SaltedPassword unless a test says
  // otherwise). With no memory to be had for the entries, every Get derives.
  explicit SaltedPasswordCache(std::size_t capacity = 4, Derive derive = SaltedPassword);
  ~SaltedPasswordCache();
  SaltedPasswordCache(const SaltedPasswordCache&) = delete;
  SaltedPasswordCache& operator=(const SaltedPasswordCache&) = delete;

  // The salted password for these inputs: from the cache, or derived and remembered.
  // A failed derivation is returned as is and remembers nothing.
  Result<Key32> Get(ScramMethod method, std::string_view password, Bytes salt,
                    std::uint32_t rounds);

  // The one cache the logins of this process share.
  static SaltedPasswordCache& Shared();

 private:
  struct Entry;

  Key32 Fingerprint(std::string_view password) const;

  const Derive derive_;
  std::mutex mu_;
  Entry* entries_ = nullptr;  // `capacity_` entries in pages of their own
  Key32* key_ = nullptr;      // the fingerprint key, in the same pages
  std::size_t capacity_ = 0;
  std::size_t mapped_ = 0;  // bytes mapped for the entries and the fingerprint key
  std::uint64_t clock_ = 0;
};

}  // namespace moltrix::hdb
