#include "hdb/scram_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace moltrix::hdb {
namespace {

using Salt = std::array<std::uint8_t, kSaltSize>;

struct Login {
  ScramMethod method;
  std::string password;
  Salt salt;
  std::uint32_t rounds;
};

// A cache whose derivations are counted.
struct Counted {
  int derived = 0;
  SaltedPasswordCache cache;
  explicit Counted(std::size_t capacity)
      : cache(capacity, [this](ScramMethod m, std::string_view pw, Bytes salt, std::uint32_t r) {
          ++derived;
          return SaltedPassword(m, pw, salt, r);
        }) {}
  Key32 Get(const Login& l) {
    Result<Key32> k = cache.Get(l.method, l.password, l.salt, l.rounds);
    EXPECT_TRUE(k.ok()) << k.status().message();
    return k.ok() ? *k : Key32{};
  }
};

Key32 Expected(const Login& l) {
  return SaltedPassword(l.method, l.password, l.salt, l.rounds).value();
}

const Login kBase{ScramMethod::kPbkdf2Sha256, "Manager1", Salt{1, 2, 3, 4, 5, 6, 7, 8}, 100};

TEST(SaltedPasswordCache, RepeatedLoginReusesTheKeyAndAnyChangedInputDerivesAfresh) {
  Login salt = kBase, rounds = kBase, method = kBase, password = kBase;
  salt.salt[15] = 9;
  rounds.rounds = 101;
  method.method = ScramMethod::kSha256;
  password.password = "Manager2";
  const std::vector<Login> variants = {salt, rounds, method, password};

  Counted c(8);
  EXPECT_EQ(c.Get(kBase), Expected(kBase));
  EXPECT_EQ(c.Get(kBase), Expected(kBase));
  EXPECT_EQ(c.derived, 1);
  for (size_t i = 0; i < variants.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.Get(variants[i]), Expected(variants[i]));
    EXPECT_EQ(c.derived, static_cast<int>(2 + i));
  }
  // Each is now remembered beside the first.
  for (const Login& l : variants) EXPECT_EQ(c.Get(l), Expected(l));
  EXPECT_EQ(c.Get(kBase), Expected(kBase));
  EXPECT_EQ(c.derived, 5);
}

TEST(SaltedPasswordCache, KeepsAtMostItsCapacityAndReplacesTheLeastRecentlyUsed) {
  Login a = kBase, b = kBase, d = kBase;
  b.salt[0] = 2;
  d.salt[0] = 3;
  Counted c(2);
  c.Get(a);
  c.Get(b);
  c.Get(a);  // b is now the least recently used
  c.Get(d);  // replaces b
  EXPECT_EQ(c.derived, 3);
  c.Get(a);
  EXPECT_EQ(c.derived, 3);
  EXPECT_EQ(c.Get(b), Expected(b));
  EXPECT_EQ(c.derived, 4);
}

TEST(SaltedPasswordCache, FailedDerivationIsNotRemembered) {
  Login zero = kBase;
  zero.rounds = 0;
  Counted c(4);
  for (int i = 0; i < 2; ++i) {
    Result<Key32> k = c.cache.Get(zero.method, zero.password, zero.salt, zero.rounds);
    EXPECT_FALSE(k.ok());
  }
  EXPECT_EQ(c.derived, 2);
}

// Bytes of this process's mappings that core dumps leave out. Counted in bytes, not
// mappings: the kernel merges neighbouring mappings with the same flags, so a new entry
// page next to another cache's pages adds no mapping of its own.
std::uint64_t DontDumpBytes() {
  std::ifstream smaps("/proc/self/smaps");
  std::uint64_t total = 0, size = 0;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long start = 0, end = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &start, &end) == 2 && end > start) {
      size = end - start;
    } else if (line.starts_with("VmFlags:") && line.find(" dd") != std::string::npos) {
      total += size;
    }
  }
  return total;
}

TEST(SaltedPasswordCache, EntriesLiveInMemoryLeftOutOfCoreDumps) {
  const std::uint64_t before = DontDumpBytes();
  Counted c(4);
  c.Get(kBase);
  EXPECT_GE(DontDumpBytes(), before + 4096);
}

}  // namespace
}  // namespace moltrix::hdb
