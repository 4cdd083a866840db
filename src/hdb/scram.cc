/*
 * Computes both sides of a challenge-response password login on top of OpenSSL. SaltedPassword
 * derives a key from the password; ClientProof uses it to show knowledge of the password without
 * sending it, and ServerProof gives the value that ProofMatches compares with the server's answer.
 * RandomBytes fills the login challenge. Both proofs need the same salt and challenges.
 */
#include "hdb/scram.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace moltrix::hdb {
namespace {

Key32 Hmac(Bytes key, std::initializer_list<Bytes> parts) {
  Key32 out{};
  std::vector<std::uint8_t> msg;
  // The parts are hashed as one joined message, so their order matters and both sides must use the
  // same one.
  for (Bytes p : parts) msg.insert(msg.end(), p.begin(), p.end());
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), msg.data(), msg.size(), out.data(),
       &len);
  return out;
}

Key32 Sha256(Bytes data) {
  Key32 out{};
  SHA256(data.data(), data.size(), out.data());
  return out;
}

}  // namespace

std::string_view ScramMethodName(ScramMethod m) {
  return m == ScramMethod::kSha256 ? "SCRAMSHA256" : "SCRAMPBKDF2SHA256";
}

std::optional<ScramMethod> ParseScramMethod(std::string_view name) {
  if (name == "SCRAMSHA256") return ScramMethod::kSha256;
  if (name == "SCRAMPBKDF2SHA256") return ScramMethod::kPbkdf2Sha256;
  return std::nullopt;
}

Result<Key32> SaltedPassword(ScramMethod method, std::string_view password, Bytes salt,
                             std::uint32_t rounds) {
  Bytes pw(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  // This method takes a single HMAC keyed by the password and ignores rounds.
  if (method == ScramMethod::kSha256) return Hmac(pw, {salt});
  // The count comes from the server, so it is bounded before the derivation, whose cost grows with
  // each round.
  if (rounds == 0 || rounds > kMaxPbkdf2Rounds) {
    return Status::Error("server asked for " + std::to_string(rounds) +
                         " PBKDF2 rounds (allowed: 1 to " + std::to_string(kMaxPbkdf2Rounds) + ")");
  }
  Key32 out{};
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                        static_cast<int>(out.size()), out.data()) != 1) {
    return Status::Error("PBKDF2 computation failed");
  }
  return out;
}

Key32 ClientProof(const Key32& salted, Bytes salt, Bytes server_challenge, Bytes client_challenge) {
  Key32 client_key = Sha256(salted);
  Key32 stored_key = Sha256(client_key);
  Key32 signature = Hmac(stored_key, {salt, server_challenge, client_challenge});
  Key32 proof{};
  // XOR lets the holder of stored_key undo the mask: 0x5A ^ 0x0F = 0x55, and 0x55 ^ 0x5A gives
  // 0x0F back. Hashing the recovered client key must then yield stored_key.
  for (std::size_t i = 0; i < proof.size(); ++i) proof[i] = signature[i] ^ client_key[i];
  OPENSSL_cleanse(client_key.data(), client_key.size());
  return proof;
}

Key32 ServerProof(const Key32& salted, Bytes salt, Bytes server_challenge, Bytes client_challenge) {
  Key32 server_key = Hmac(salted, {salt});
  // The client challenge comes first here, unlike in ClientProof, where it comes last.
  Key32 proof = Hmac(server_key, {client_challenge, salt, server_challenge});
  OPENSSL_cleanse(server_key.data(), server_key.size());
  return proof;
}

bool ProofMatches(const Key32& expected, Bytes received) {
  // The size test must run first, because CRYPTO_memcmp reads 32 bytes from both sides. Its
  // running time does not depend on where the bytes differ.
  return received.size() == expected.size() &&
         CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

Status RandomBytes(std::span<std::uint8_t> out) {
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return Status::Error("no random bytes available for the login challenge");
  }
  return Status::Ok();
}

}  // namespace moltrix::hdb
