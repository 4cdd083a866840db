/*
 * Remembers derived salted passwords in a small table of anonymous pages, so a repeated login can
 * skip the derivation. The constructor maps and protects the pages and publishes them only once
 * every step has worked; until then a null entry pointer makes lookups fall through to the derive
 * function. A lookup fingerprints the password under a random key, scans the table under the
 * mutex, derives with the mutex released, then locks again to store the result.
 */
#include "hdb/scram_cache.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <type_traits>

namespace moltrix::hdb {

// Secrets sit inline in fixed-size arrays, so they stay within the mapped pages; a heap-backed
// member would put them elsewhere.
struct SaltedPasswordCache::Entry {
  bool used = false;
  ScramMethod method = ScramMethod::kSha256;
  std::uint32_t rounds = 0;
  std::uint64_t last_use = 0;
  std::array<std::uint8_t, kSaltSize> salt{};
  Key32 fingerprint{};
  Key32 salted{};
};

namespace {

// OPENSSL_cleanse is not optimised away, as a plain memset just before munmap could be.
void Wipe(void* p, std::size_t n) { OPENSSL_cleanse(p, n); }

}  // namespace

SaltedPasswordCache::SaltedPasswordCache(std::size_t capacity, Derive derive)
    : derive_(std::move(derive)) {
  if (capacity == 0) return;
  const std::size_t page = 4096;
  const std::size_t want = capacity * sizeof(Entry) + sizeof(Key32);
  // Rounds up to whole pages: 448 bytes give (448 + 4095) / 4096 = 1 page, 5000 give 2.
  const std::size_t size = (want + page - 1) / page * page;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  // Kept out of core dumps and out of children made by fork. A kernel that refuses
  // either leaves the cache unused rather than the keys exposed.
  // The fingerprint key sits right behind the entries.
  auto* key = reinterpret_cast<Key32*>(static_cast<char*>(p) + capacity * sizeof(Entry));
  if (::madvise(p, size, MADV_DONTDUMP) != 0 || ::madvise(p, size, MADV_DONTFORK) != 0 ||
      !RandomBytes(*key).ok()) {
    Wipe(p, size);
    ::munmap(p, size);
    return;
  }
  // The destructor unmaps the pages without destroying the entries one by one.
  static_assert(std::is_trivially_destructible_v<Entry>);
  entries_ = static_cast<Entry*>(p);
  for (std::size_t i = 0; i < capacity; ++i) new (&entries_[i]) Entry();
  key_ = key;
  capacity_ = capacity;
  mapped_ = size;
}

SaltedPasswordCache::~SaltedPasswordCache() {
  if (entries_ == nullptr) return;
  Wipe(entries_, mapped_);
  ::munmap(entries_, mapped_);
}

SaltedPasswordCache& SaltedPasswordCache::Shared() {
  // Never destroyed: logins may still run on other threads while the process exits.
  static SaltedPasswordCache* const cache = new SaltedPasswordCache();
  return *cache;
}

// Needs a non-null key_, so Get calls it only after its check of entries_.
Key32 SaltedPasswordCache::Fingerprint(std::string_view password) const {
  const Key32& key = *key_;
  Key32 out{};
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(password.data()), password.size(), out.data(), &len);
  return out;
}

Result<Key32> SaltedPasswordCache::Get(ScramMethod method, std::string_view password, Bytes salt,
                                       std::uint32_t rounds) {
  // The entry comparison relies on this length check: it walks the whole given salt against a
  // kSaltSize array.
  if (entries_ == nullptr || salt.size() != kSaltSize) {
    return derive_(method, password, salt, rounds);
  }
  Key32 fingerprint = Fingerprint(password);
  // Reads the entries, so call it with mu_ held.
  auto matches = [&](const Entry& e) {
    return e.used && e.method == method && e.rounds == rounds &&
           std::equal(salt.begin(), salt.end(), e.salt.begin()) &&
           CRYPTO_memcmp(e.fingerprint.data(), fingerprint.data(), fingerprint.size()) == 0;
  };
  {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < capacity_; ++i) {
      Entry& e = entries_[i];
      if (matches(e)) {
        e.last_use = ++clock_;
        Wipe(fingerprint.data(), fingerprint.size());
        return e.salted;
      }
    }
  }
  Result<Key32> derived = derive_(method, password, salt, rounds);
  if (derived.ok()) {
    std::lock_guard lock(mu_);
    // The same inputs (another login derived them meanwhile), else a free entry, else
    // the least recently used one.
    Entry* slot = nullptr;
    // The table may have changed while unlocked; reusing a matching slot keeps the same inputs
    // from filling two.
    for (std::size_t i = 0; i < capacity_ && slot == nullptr; ++i) {
      if (matches(entries_[i])) slot = &entries_[i];
    }
    for (std::size_t i = 0; i < capacity_ && slot == nullptr; ++i) {
      if (!entries_[i].used) slot = &entries_[i];
    }
    if (slot == nullptr) {
      // With last_use values 5, 9, 3 and 7, the third entry is replaced.
      slot = std::min_element(entries_, entries_ + capacity_, [](const Entry& a, const Entry& b) {
        return a.last_use < b.last_use;
      });
    }
    Wipe(slot, sizeof(Entry));
    slot->used = true;
    slot->method = method;
    slot->rounds = rounds;
    slot->last_use = ++clock_;
    std::copy(salt.begin(), salt.end(), slot->salt.begin());
    slot->fingerprint = fingerprint;
    slot->salted = *derived;
  }
  Wipe(fingerprint.data(), fingerprint.size());
  return derived;
}

}  // namespace moltrix::hdb
