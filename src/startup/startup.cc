/*
 * Turns build constants, a flag's text and the database settings into the values and texts that
 * start-up uses. ThisBuild fills a BuildInfo, and VersionText lays it out with the help of
 * EffectiveRevision and VersionLine; the log level and database functions stand alone. No state is
 * kept between calls, so the order of calls does not matter.
 */
#include "startup/startup.h"

#include <cctype>

#include "base/ascii.h"
#include "buildinfo/values.h"

namespace moltrix::startup {
namespace {

// "  label:" followed by blanks up to column 20, then the value.
std::string VersionLine(std::string_view label, std::string_view value) {
  std::string line = "  ";
  line += label;
  line += ':';
  // With "build user" the line holds two blanks, ten characters and a colon, 13 in all, so 7
  // blanks bring it to 20.
  if (line.size() < 20) line.append(20 - line.size(), ' ');
  line += value;
  return line;
}

}  // namespace

BuildInfo ThisBuild() {
  // The initializer is positional and all the fields are string_views, so this order must follow
  // BuildInfo's declaration; two swapped values would still compile.
  return {buildinfo::kVersion,   buildinfo::kRevision,  buildinfo::kVcsRevision,
          buildinfo::kBranch,    buildinfo::kBuildUser, buildinfo::kBuildDate,
          buildinfo::kBuildTags, buildinfo::kToolchain, buildinfo::kToolchainVersion,
          buildinfo::kPlatform};
}

std::string_view EffectiveRevision(const BuildInfo& build) {
  return build.revision.empty() ? build.vcs_revision : build.revision;
}

std::string VersionText(const BuildInfo& build) {
  std::string text = "moltrix, version ";
  text += build.version;
  text += " (branch: ";
  text += build.branch;
  text += ", revision: ";
  text += EffectiveRevision(build);
  text += ")\n";
  text += VersionLine("build user", build.build_user) + "\n";
  text += VersionLine("build date", build.build_date) + "\n";
  text += VersionLine(std::string(build.toolchain) + " version", build.toolchain_version) + "\n";
  text += VersionLine("platform", build.platform) + "\n";
  // This last line gets no line feed. With empty tags its padding is trimmed below, and the text
  // ends in "tags:".
  text += VersionLine("tags", build.build_tags);
  // Only the very beginning and end are trimmed; inner lines keep their blanks.
  auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
  size_t begin = 0;
  while (begin < text.size() && blank(static_cast<unsigned char>(text[begin]))) ++begin;
  size_t end = text.size();
  while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::optional<logging::Level> ParseLogLevel(std::string_view text) {
  if (EqualsAsciiNoCase(text, "panic")) return logging::Level::kPanic;
  if (EqualsAsciiNoCase(text, "fatal")) return logging::Level::kFatal;
  if (EqualsAsciiNoCase(text, "error")) return logging::Level::kError;
  if (EqualsAsciiNoCase(text, "warn") || EqualsAsciiNoCase(text, "warning")) {
    return logging::Level::kWarning;
  }
  if (EqualsAsciiNoCase(text, "info")) return logging::Level::kInfo;
  if (EqualsAsciiNoCase(text, "debug")) return logging::Level::kDebug;
  if (EqualsAsciiNoCase(text, "trace")) return logging::Level::kTrace;
  return std::nullopt;
}

std::string MaskedDatabaseConfig(const DatabaseConfig& db) {
  std::string text = "{Host:" + db.Host;
  text += " Port:" + db.Port;
  text += " User:" + db.User;
  text += " Password:";
  // The password itself is not read here, so not even its length shows in the result.
  text += kPasswordMask;
  text += " Timeout:" + db.Timeout;
  text += "}";
  return text;
}

}  // namespace moltrix::startup
