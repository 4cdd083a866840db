// Start-up's texts: the version text, the log level names and the masked settings.
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <string>

namespace moltrix::startup {
namespace {

// Leaves revision unset, so the version text falls back to vcs_revision until a test fills it in.
BuildInfo SampleBuild() {
  BuildInfo b;
  b.version = "1.2.3";
  b.vcs_revision = "0123456789abcdef0123456789abcdef01234567-modified";
  b.branch = "main";
  b.build_user = "ci@builder";
  b.build_date = "20261224-15:00:00";
  b.build_tags = "netgo";
  b.toolchain = "gcc";
  b.toolchain_version = "12.2.0";
  b.platform = "linux/amd64";
  return b;
}

TEST(VersionText, LinesValuesInColumn21AndTheGivenRevisionFirst) {
  BuildInfo b = SampleBuild();
  // Two blanks, the label and its padding make 20 characters: "  build user:" is 13, so 7 blanks
  // follow and the value starts in column 21.
  EXPECT_EQ(VersionText(b),
            "moltrix, version 1.2.3 (branch: main, revision: "
            "0123456789abcdef0123456789abcdef01234567-modified)\n"
            "  build user:       ci@builder\n"
            "  build date:       20261224-15:00:00\n"
            "  gcc version:      12.2.0\n"
            "  platform:         linux/amd64\n"
            "  tags:             netgo");
  // A given revision wins over vcs_revision, which is still set here.
  b.revision = "v1.2.3-release";
  EXPECT_EQ(EffectiveRevision(b), "v1.2.3-release");
  EXPECT_NE(VersionText(b).find("revision: v1.2.3-release)"), std::string::npos);

  // A label that reaches column 20 gets no padding; empty values at the end are trimmed
  // with the blanks before them, inner ones keep theirs.
  b.toolchain = "a-very-long-compiler";
  // With the tags empty the text ends at the last label, while the empty build user is on an inner
  // line and keeps its 7 blanks. The long compiler label takes 31 characters, so its value follows
  // the colon directly.
  b.build_tags = "";
  b.build_user = "";
  const std::string text = VersionText(b);
  EXPECT_NE(text.find("\n  a-very-long-compiler version:12.2.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n  build user:       \n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("\n  tags:")) << text;
}

TEST(ParseLogLevel, NamesInAnyCaseAndNothingElse) {
  struct Case {
    const char* text;
    std::optional<logging::Level> want;
  };
  // Two names map to the warning level. Blanks around a name and longer words that begin with a
  // name give no level.
  const Case cases[] = {
      {"panic", logging::Level::kPanic},
      {"FATAL", logging::Level::kFatal},
      {"Error", logging::Level::kError},
      {"warn", logging::Level::kWarning},
      {"WARNING", logging::Level::kWarning},
      {"info", logging::Level::kInfo},
      {"dEbUg", logging::Level::kDebug},
      {"trace", logging::Level::kTrace},
      {"", std::nullopt},
      {"verbose", std::nullopt},
      {" info", std::nullopt},
      {"info ", std::nullopt},
      {"warnings", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseLogLevel(c.text), c.want) << c.text;
  // The explicit length keeps the NUL as a fifth character; built from the pointer alone, the
  // string would be plain "info" and parse.
  EXPECT_EQ(ParseLogLevel(std::string("info\0", 5)), std::nullopt);
}

TEST(MaskedDatabaseConfig, ShowsEverySettingButThePassword) {
  DatabaseConfig db;
  db.Host = "hana1";
  db.Port = "30015";
  db.User = "MONITOR";
  db.Timeout = "5";
  // The output is the same for an empty password, one equal to the mask and one that imitates the
  // layout, so it shows neither the length nor whether a password is set.
  for (const char* password : {"", "s3cr3t", "******", "}{ Password:x"}) {
    db.Password = password;
    EXPECT_EQ(MaskedDatabaseConfig(db),
              "{Host:hana1 Port:30015 User:MONITOR Password:****** Timeout:5}");
  }
  EXPECT_EQ(MaskedDatabaseConfig(DatabaseConfig{}), "{Host: Port: User: Password:****** Timeout:}");
}

}  // namespace
}  // namespace moltrix::startup
