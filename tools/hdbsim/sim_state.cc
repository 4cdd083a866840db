/*
 * Holds the login material that all sessions share: one salt per user from construction on, and
 * salted passwords computed when a login first needs them. Entries in `keys_` follow the order of
 * the fixture's users, so an index from FindUser is valid for both.
 */
#include "sim_state.h"

#include <algorithm>

namespace moltrix::hdbsim {

SimState::SimState(const Fixture& fixture, EventLog& log)
    : fixture_(fixture), log_(log), statements_(fixture) {
  for (std::size_t i = 0; i < fixture.users.size(); ++i) {
    // Held by pointer because a once_flag can be neither copied nor moved, which a growing vector
    // would require.
    auto k = std::make_unique<Keys>();
    if (!hdb::RandomBytes(k->salt).ok()) {
      // Without a random source a fixed salt still gives a working login.
      for (std::size_t b = 0; b < k->salt.size(); ++b)
        k->salt[b] = static_cast<std::uint8_t>(b + i);
    }
    keys_.push_back(std::move(k));
  }
}

void SimState::UseFixedLoginValues(
    const std::array<std::uint8_t, hdb::kSaltSize>& salt,
    const std::array<std::uint8_t, hdb::kServerChallengeSize>& challenge) {
  fixed_salt_ = salt;
  fixed_challenge_ = challenge;
  // Must run before any SaltedPassword call: results already cached from the old salt are not
  // recomputed.
  for (auto& k : keys_) k->salt = salt;
}

bool SimState::LoginRandom(std::span<std::uint8_t> salt, std::span<std::uint8_t> challenge) const {
  if (fixed_challenge_) {
    std::copy(fixed_salt_->begin(), fixed_salt_->end(), salt.begin());
    std::copy(fixed_challenge_->begin(), fixed_challenge_->end(), challenge.begin());
    return true;
  }
  return hdb::RandomBytes(salt).ok() && hdb::RandomBytes(challenge).ok();
}

std::optional<std::size_t> SimState::FindUser(std::string_view name) const {
  for (std::size_t i = 0; i < fixture_.users.size(); ++i) {
    if (fixture_.users[i].name == name) return i;
  }
  return std::nullopt;
}

const std::array<std::uint8_t, hdb::kSaltSize>& SimState::Salt(std::size_t user) const {
  return keys_[user]->salt;
}

Result<hdb::Key32> SimState::SaltedPassword(std::size_t user, hdb::ScramMethod method) {
  Keys& k = *keys_[user];
  const int m = method == hdb::ScramMethod::kSha256 ? 0 : 1;
  // Concurrent first logins wait here for a single computation. A failed result is cached as well
  // and returned to later callers.
  std::call_once(k.once[m], [&] {
    k.salted[m] =
        hdb::SaltedPassword(method, fixture_.users[user].password, k.salt, fixture_.pbkdf2_rounds);
  });
  return *k.salted[m];
}

}  // namespace moltrix::hdbsim
