// What all connections of one simulator run share: the fixture, the statement table,
// the event log, the id counters and each user's login keys.
//
// A user's salt is drawn once at start-up and the salted password computed on first
// use (PBKDF2 with thousands of rounds is the costliest part of a login), as a real
// server keeps a user's verifier. Thread-safe; the fixture is read-only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "event_log.h"
#include "fixture.h"
#include "hdb/scram.h"
#include "statements.h"

namespace moltrix::hdbsim {

class SimState {
 public:
  // `fixture` and `log` must outlive the state.
  SimState(const Fixture& fixture, EventLog& log);
  SimState(const SimState&) = delete;
  SimState& operator=(const SimState&) = delete;

  const Fixture& fixture() const { return fixture_; }
  StatementTable& statements() { return statements_; }
  EventLog& log() { return log_; }

  // Index of the user with that name, if any.
  std::optional<std::size_t> FindUser(std::string_view name) const;
  // The user's fixed salt.
  const std::array<std::uint8_t, hdb::kSaltSize>& Salt(std::size_t user) const;
  // The user's salted password for `method` (computed once per user and method).
  Result<hdb::Key32> SaltedPassword(std::size_t user, hdb::ScramMethod method);

  // Fixed salt (every user) and server challenge instead of random ones, to replay a
  // recorded conversation; call before any session starts.
  void UseFixedLoginValues(const std::array<std::uint8_t, hdb::kSaltSize>& salt,
                           const std::array<std::uint8_t, hdb::kServerChallengeSize>& challenge);
  // The salt for an unknown user and the server challenge of one login.
  bool LoginRandom(std::span<std::uint8_t> salt, std::span<std::uint8_t> challenge) const;

  // Session ids (> 0), connection ids and result set ids, unique over the run.
  std::int64_t NextSessionId() { return next_session_.fetch_add(1); }
  std::int32_t NextConnectionId() { return next_connection_.fetch_add(1); }

 private:
  struct Keys {
    std::array<std::uint8_t, hdb::kSaltSize> salt{};
    std::once_flag once[2];
    std::optional<Result<hdb::Key32>> salted[2];
  };

  const Fixture& fixture_;
  EventLog& log_;
  StatementTable statements_;
  std::vector<std::unique_ptr<Keys>> keys_;
  std::optional<std::array<std::uint8_t, hdb::kServerChallengeSize>> fixed_challenge_;
  std::optional<std::array<std::uint8_t, hdb::kSaltSize>> fixed_salt_;
  std::atomic<std::int64_t> next_session_{0x0000010000000001};
  std::atomic<std::int32_t> next_connection_{200001};
};

}  // namespace moltrix::hdbsim
