// What start-up shows and reads besides the flags: the version text, the log level's
// name, and the database settings with the password masked.
//
// Pure functions over their arguments (ThisBuild() reads constants fixed when the build
// was configured); safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "log/log.h"

namespace moltrix::startup {

// The build's identity as the version text and the start-up lines show it.
struct BuildInfo {
  std::string_view version;
  std::string_view revision;      // given at configure time; may be empty
  std::string_view vcs_revision;  // the checkout's commit, "-modified" when it had changes
  std::string_view branch;
  std::string_view build_user;
  std::string_view build_date;
  std::string_view build_tags;
  std::string_view toolchain;  // "gcc", "clang"
  std::string_view toolchain_version;
  std::string_view platform;  // "linux/amd64"
};

// This program's build.
BuildInfo ThisBuild();

// The revision given at configure time, else the checkout's.
std::string_view EffectiveRevision(const BuildInfo& build);

// The text of --version: "moltrix, version V (branch: B, revision: R)" and one line each
// for build user, build date, toolchain version, platform and tags, the values starting
// in column 21 (after at least one blank); blanks at the very start and end trimmed.
std::string VersionText(const BuildInfo& build);

// The threshold named by --log.level, in any letter case ("warn" and "warning" are the
// same); nullopt for any other text.
std::optional<logging::Level> ParseLogLevel(std::string_view text);

// Stands for the database password wherever the settings are shown.
inline constexpr std::string_view kPasswordMask = "******";

// "{Host:H Port:P User:U Password:****** Timeout:T}": the settings record with the
// password replaced by the mask, whatever it is (empty included).
std::string MaskedDatabaseConfig(const DatabaseConfig& db);

}  // namespace moltrix::startup
