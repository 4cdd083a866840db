// The two SCRAM login methods of HANA, SCRAMSHA256 and SCRAMPBKDF2SHA256, both sides.
//
//   salted  = SaltedPassword(method, password, salt, rounds)
//   client proof = HMAC(H(H(salted)), salt ‖ server challenge ‖ client challenge) ⊕ H(salted)
//   server proof = HMAC(HMAC(salted, salt), client challenge ‖ salt ‖ server challenge)
//                  (SCRAMPBKDF2SHA256 only; SCRAMSHA256 has none)
//
// The client computes the client proof and checks the server proof; the simulator
// verifies the client proof and computes the server proof. Key material lives in
// fixed-size arrays; callers should not log any of it. Thread-safe (OpenSSL one-shot
// functions only).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdb {

enum class ScramMethod { kSha256, kPbkdf2Sha256 };

inline constexpr std::size_t kClientChallengeSize = 64;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kServerChallengeSize = 48;
inline constexpr std::size_t kProofSize = 32;
// A server may ask for at most this many PBKDF2 rounds: a hostile round count would
// otherwise keep the client busy far beyond its time-out.
inline constexpr std::uint32_t kMaxPbkdf2Rounds = 1'000'000;

using Key32 = std::array<std::uint8_t, 32>;
using Bytes = std::span<const std::uint8_t>;

// "SCRAMSHA256" / "SCRAMPBKDF2SHA256".
std::string_view ScramMethodName(ScramMethod m);
std::optional<ScramMethod> ParseScramMethod(std::string_view name);

// HMAC(password, salt) for SCRAMSHA256; PBKDF2-HMAC-SHA-256 with `rounds` for
// SCRAMPBKDF2SHA256 (fails for 0 or more than kMaxPbkdf2Rounds rounds).
Result<Key32> SaltedPassword(ScramMethod method, std::string_view password, Bytes salt,
                             std::uint32_t rounds);

Key32 ClientProof(const Key32& salted, Bytes salt, Bytes server_challenge, Bytes client_challenge);
Key32 ServerProof(const Key32& salted, Bytes salt, Bytes server_challenge, Bytes client_challenge);

// Constant-time comparison of a received proof with the expected one.
bool ProofMatches(const Key32& expected, Bytes received);

// Fills `out` with cryptographically random bytes.
Status RandomBytes(std::span<std::uint8_t> out);

}  // namespace moltrix::hdb
