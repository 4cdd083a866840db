// The TLS and password-file settings: how the variables combine, what each mistake says,
// and what reaches the connection string.
#include "collector/db_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/percent.h"
#include "collector/exporter.h"

// The cases name only the variables they set; the others stay empty.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace moltrix::collector {
namespace {

class DbSettings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() /
                           ("db_settings_" + std::to_string(::getpid())));
    const std::string make = std::string(MAKE_TLS_CERTS) + " " + *dir_;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::string File(const std::string& name) { return *dir_ + "/" + name; }
  static std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(File(name), std::ios::binary) << bytes;
    return File(name);
  }
  static DatabaseConfig Base() {
    DatabaseConfig c;
    c.Host = "db.example";
    c.Port = "30015";
    c.User = "MONITOR";
    c.Timeout = "5";
    return c;
  }
  static std::string* dir_;
};

std::string* DbSettings::dir_ = nullptr;

TEST_F(DbSettings, TlsVariablesCombineIntoTheConnectionString) {
  const std::string ca = File("ca.pem");
  const std::string plain = "hdb://MONITOR:@db.example:30015?timeout=5";
  struct Case {
    DatabaseEnv env;
    std::string dsn;
  };
  const Case cases[] = {
      {{}, plain},
      {{.tls = "false"}, plain},
      {{.tls = "0"}, plain},
      // Not verifying, when TLS was not asked for, asks for nothing.
      {{.tls_insecure_skip_verify = "FALSE"}, plain},
      {{.tls = "TRUE"}, plain + "&TLSServerName=db.example"},
      {{.tls = "1", .tls_insecure_skip_verify = "0"}, plain + "&TLSServerName=db.example"},
      {{.tls_ca_file = ca}, plain + "&TLSServerName=db.example&TLSRootCAFile=" + PercentEncode(ca)},
      {{.tls_server_name = "hana.internal/x y"}, plain + "&TLSServerName=hana.internal%2Fx%20y"},
      {{.tls_insecure_skip_verify = "True"},
       plain + "&TLSServerName=db.example&TLSInsecureSkipVerify=true"},
      // Beside skipped verification the CA file is not read; it travels as set.
      {{.tls = "true", .tls_ca_file = File("missing.pem"), .tls_insecure_skip_verify = "1"},
       plain + "&TLSServerName=db.example&TLSRootCAFile=" + PercentEncode(File("missing.pem")) +
           "&TLSInsecureSkipVerify=true"},
  };
  for (const Case& c : cases) {
    DatabaseConfig config = Base();
    Status s = ResolveDatabaseSettings(c.env, config);
    ASSERT_TRUE(s.ok()) << c.dsn << ": " << s.message();
    EXPECT_EQ(BuildConnectionString(config), c.dsn);
  }
}

TEST_F(DbSettings, MistakesAreNamedAndChangeNothing) {
  struct Case {
    DatabaseEnv env;
    std::string host;
    std::string error;
  };
  const Case cases[] = {
      {{.tls = "yes"}, "h", "TLS: \"yes\" is not a boolean (true, false, 1 or 0)"},
      {{.tls = " true"}, "h", "TLS: \" true\" is not a boolean (true, false, 1 or 0)"},
      {{.tls_insecure_skip_verify = "on"},
       "h",
       "TLS_INSECURE_SKIP_VERIFY: \"on\" is not a boolean (true, false, 1 or 0)"},
      {{.tls = "false", .tls_ca_file = File("ca.pem")},
       "h",
       "TLS: false contradicts TLS_CA_FILE, which asks for TLS; unset one of them"},
      {{.tls = "False", .tls_server_name = "x"},
       "h",
       "TLS: false contradicts TLS_SERVER_NAME, which asks for TLS; unset one of them"},
      {{.tls = "0", .tls_insecure_skip_verify = "false"},
       "h",
       "TLS: false contradicts TLS_INSECURE_SKIP_VERIFY, which asks for TLS; unset one of "
       "them"},
      {{.tls_ca_file = File("missing.pem")},
       "h",
       "TLS_CA_FILE: CA file \"" + File("missing.pem") + "\": open: no such file or directory"},
      {{.tls_ca_file = File("not-a-cert.pem")},
       "h",
       "TLS_CA_FILE: CA file \"" + File("not-a-cert.pem") + "\": no PEM certificate in it"},
      {{.tls = "true"},
       "",
       "TLS_SERVER_NAME: no name to verify the database's certificate against; set it or HOST"},
      {{.tls = "true"},
       "db#x",
       "HOST: \"db#x\" changes the TLS parameters of the connection string"},
  };
  for (const Case& c : cases) {
    DatabaseConfig config = Base();
    config.Host = c.host;
    Status s = ResolveDatabaseSettings(c.env, config);
    EXPECT_EQ(s.message(), c.error);
    EXPECT_FALSE(config.Tls.Enabled) << c.error;
  }
  // Nor can TIMEOUT slip verification off behind the settings' back.
  DatabaseConfig config = Base();
  config.Timeout = "5&TLSInsecureSkipVerify=true";
  EXPECT_EQ(ResolveDatabaseSettings({.tls = "true"}, config).message(),
            "TIMEOUT: \"5&TLSInsecureSkipVerify=true\" changes the TLS parameters of the "
            "connection string");
  // Nor turn TLS on where none was asked for.
  config = Base();
  config.Timeout = "5&TLSServerName=db.example";
  EXPECT_EQ(ResolveDatabaseSettings({}, config).message(),
            "TIMEOUT: \"5&TLSServerName=db.example\" changes the TLS parameters of the "
            "connection string");
}

TEST_F(DbSettings, PasswordFile) {
  struct Case {
    std::string bytes;
    std::string password;  // empty: refused
  };
  const Case cases[] = {
      {"s3cret", "s3cret"},
      {"s3cret\n", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      // Only one line end goes; blanks, inner line ends and other bytes stay.
      {"s3cret\n\n", "s3cret\n"},
      {" s3 cret \r", " s3 cret \r"},
      {std::string("a\0b\n", 4), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    DatabaseConfig config = Base();
    Status s = ResolveDatabaseSettings({.pass_file = Write("pass", c.bytes)}, config);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(config.Password, c.password);
  }

  const std::string secret = Write("secret", "top-secret-value\n");
  const std::string unreadable = Write("unreadable", "top-secret-value");
  ::chmod(unreadable.c_str(), 0);
  struct Failure {
    std::string pass;
    std::string file;
    std::string error;
  };
  const Failure failures[] = {
      {"given", secret, "PASS_FILE: PASS is set as well; set only one of them"},
      {"", File("nope"), "PASS_FILE: \"" + File("nope") + "\": open: no such file or directory"},
      {"", Write("empty", ""), "PASS_FILE: \"" + File("empty") + "\": holds no password"},
      {"", Write("newline", "\n"), "PASS_FILE: \"" + File("newline") + "\": holds no password"},
      {"", *dir_, "PASS_FILE: \"" + *dir_ + "\": read: is a directory"},
      {"", Write("big", std::string(70000, 'x')),
       "PASS_FILE: \"" + File("big") + "\": larger than 65536 bytes"},
  };
  for (const Failure& f : failures) {
    DatabaseConfig config = Base();
    config.Password = f.pass;
    Status s = ResolveDatabaseSettings({.pass_file = f.file}, config);
    EXPECT_EQ(s.message(), f.error);
    EXPECT_EQ(config.Password, f.pass);
  }
  if (::geteuid() != 0) {  // root reads any file
    DatabaseConfig config = Base();
    Status s = ResolveDatabaseSettings({.pass_file = unreadable}, config);
    EXPECT_EQ(s.message(), "PASS_FILE: \"" + unreadable + "\": open: permission denied");
  }
}

TEST_F(DbSettings, NoticeSaysWhatIsVerifiedAgainstWhat) {
  struct Case {
    DatabaseEnv env;
    std::string info;
    std::string warning;
  };
  const Case cases[] = {
      {{}, "", ""},
      {{.tls = "true"},
       "TLS to the database is on; verifying the name \"db.example\" against the system's "
       "trusted authorities",
       ""},
      {{.tls_ca_file = File("ca.pem"), .tls_server_name = "hana1"},
       "TLS to the database is on; verifying the name \"hana1\" against the authorities in \"" +
           File("ca.pem") + "\"",
       ""},
      {{.tls_ca_file = File("ca.pem"), .tls_insecure_skip_verify = "true"},
       "TLS to the database is on; its certificate is not verified",
       "TLS_INSECURE_SKIP_VERIFY: the database's certificate is not verified, so the "
       "connection is encrypted but anyone in the path can pose as the database (TLS_CA_FILE "
       "is not used)"},
  };
  for (const Case& c : cases) {
    DatabaseConfig config = Base();
    ASSERT_TRUE(ResolveDatabaseSettings(c.env, config).ok());
    TlsNotice notice = DescribeTls(config);
    EXPECT_EQ(notice.info, c.info);
    EXPECT_EQ(notice.warning, c.warning);
  }
}

}  // namespace
}  // namespace moltrix::collector
