#include "hdb/dsn.h"

#include <gtest/gtest.h>

namespace moltrix::hdb {
namespace {

using std::chrono::seconds;

struct DsnCase {
  const char* dsn;
  const char* user;
  const char* password;
  const char* host;
  const char* port;
  seconds timeout;
};

TEST(Dsn, ReadsTheConnectionStringLikeGoNetUrl) {
  const DsnCase cases[] = {
      {"hdb://SYSTEM:Manager1@hana1:30015?timeout=10", "SYSTEM", "Manager1", "hana1", "30015",
       seconds(10)},
      // Percent-encoded user information comes back byte for byte.
      {"hdb://us%3Aer:p%40%3A%2F%3F%23%25%20x@h:1?timeout=1", "us:er", "p@:/?#% x", "h", "1",
       seconds(1)},
      {"hdb://u:%C3%A9%00%FF@h:1?timeout=1", "u", std::string("\xc3\xa9\0\xff", 4).c_str(), "h",
       "1", seconds(1)},
      // The user information ends at the last "@"; the password at nothing but the end.
      {"hdb://u:p@ss:w@rd@h:2?timeout=1", "u", "p@ss:w@rd", "h", "2", seconds(1)},
      {"hdb://u@h:2?timeout=1", "u", "", "h", "2", seconds(1)},
      {"hdb://u:p+q@h:2?timeout=1", "u", "p+q", "h", "2", seconds(1)},
      // Empty host: the local machine; empty or missing port: port 0.
      {"hdb://u:p@:30015?timeout=1", "u", "p", "", "30015", seconds(1)},
      {"hdb://u:p@h:?timeout=1", "u", "p", "h", "", seconds(1)},
      {"hdb://u:p@h?timeout=1", "u", "p", "h", "", seconds(1)},
      {"hdb://u:p@[::1]:30015?timeout=1", "u", "p", "::1", "30015", seconds(1)},
      // Path and fragment are ignored; the query ends at "#".
      {"hdb://u:p@h:1/tenant?timeout=7#x", "u", "p", "h", "1", seconds(7)},
      // Every parameter is read, unknown ones and undecodable pairs are passed over.
      {"HDB://u:p@h:1?a=b&&x=%zz&timeout=%2B7&c", "u", "p", "h", "1", seconds(7)},
      // Zero or negative: no limit. No timeout parameter: the default.
      {"hdb://u:p@h:1?timeout=0", "u", "p", "h", "1", seconds(0)},
      {"hdb://u:p@h:1?timeout=-5", "u", "p", "h", "1", seconds(0)},
      {"hdb://u:p@h:1", "u", "p", "h", "1", kDefaultTimeout},
  };
  for (const DsnCase& c : cases) {
    Result<Dsn> d = ParseDsn(c.dsn);
    ASSERT_TRUE(d.ok()) << c.dsn << ": " << d.status().message();
    EXPECT_EQ(d->user, c.user) << c.dsn;
    if (std::string(c.dsn).find("%00") != std::string::npos) {
      EXPECT_EQ(d->password, std::string("\xc3\xa9\0\xff", 4));
    } else {
      EXPECT_EQ(d->password, c.password) << c.dsn;
    }
    EXPECT_EQ(d->host, c.host) << c.dsn;
    EXPECT_EQ(d->port, c.port) << c.dsn;
    EXPECT_EQ(d->timeout, c.timeout) << c.dsn;
  }
}

TEST(Dsn, ErrorsNameTheFaultButNeverThePassword) {
  struct Case {
    const char* dsn;
    const char* error;
  };
  const Case cases[] = {
      {"hdb://u:secret@h:3oo15?timeout=1", "invalid port \":3oo15\" after host"},
      {"hdb://u:secret@h:-1?timeout=1", "invalid port \":-1\" after host"},
      {"hdb://u:secret@h:1?timeout=", "failed to parse timeout: "},
      {"hdb://u:secret@h:1?timeout=1.5", "failed to parse timeout: 1.5"},
      {"hdb://u:secret@h:1?timeout=10s", "failed to parse timeout: 10s"},
      {"hdb://u:secret@h:1?timeout=+", "failed to parse timeout:  "},
      {"hdb://u:secret@h:1?timeout=%2010", "failed to parse timeout:  10"},
      {"hdb://u:secret@h:1?timeout=99999999999999999999",
       "failed to parse timeout: 99999999999999999999"},
      {"hdb://u:sec%zzret@h:1?timeout=1",
       "invalid connection string: invalid URL escape in the user information"},
      {"hdb://u:sec ret@h:1?timeout=1", "invalid connection string: invalid userinfo"},
      {"hdb://u:secret@h\x01:1?timeout=1", "invalid connection string: control character in URL"},
      {"postgres://u:secret@h:1?timeout=1",
       "invalid connection string: expected hdb://USER:PASSWORD@HOST:PORT?timeout=N"},
      // One of two values winning silently could drop an asked-for setting.
      {"hdb://u:secret@h:1?timeout=1&timeout=9",
       "invalid connection string: parameter \"timeout\" given more than once"},
      {"hdb://u:secret@h:1?TLSServerName=a&timeout=1&TLSServerName=b",
       "invalid connection string: parameter \"TLSServerName\" given more than once"},
      {"hdb://u:secret@h:1?TLSRootCAFile=a&TLSRootCA%46ile=b",
       "invalid connection string: parameter \"TLSRootCAFile\" given more than once"},
      {"hdb://u:secret@h:1?timeout=1&TLSInsecureSkipVerify=yes",
       "failed to parse TLSInsecureSkipVerify: yes"},
  };
  for (const Case& c : cases) {
    Result<Dsn> d = ParseDsn(c.dsn);
    ASSERT_FALSE(d.ok()) << c.dsn;
    EXPECT_EQ(d.status().message(), c.error) << c.dsn;
    EXPECT_EQ(d.status().message().find("secret"), std::string::npos) << c.dsn;
  }
}

TEST(Dsn, TlsParametersTurnTlsOnWhereverTheyStand) {
  struct Case {
    const char* query;
    bool enabled;
    const char* server_name;
    const char* ca_file;
    bool insecure;
  };
  const Case cases[] = {
      {"timeout=1", false, "", "", false},
      // A parameter after the timeout still counts; values are percent-decoded.
      {"timeout=1&TLSServerName=db.example%2Ecom", true, "db.example.com", "", false},
      {"TLSRootCAFile=%2Fetc%2Fca%20file.pem&timeout=1", true, "", "/etc/ca file.pem", false},
      {"timeout=1&TLSInsecureSkipVerify=TRUE", true, "", "", true},
      {"timeout=1&TLSInsecureSkipVerify=0", true, "", "", false},
      {"TLSServerName=&timeout=1", true, "", "", false},
      {"TLSServerName=h&TLSRootCAFile=c&TLSInsecureSkipVerify=1", true, "h", "c", true},
      // Names are matched exactly, as the Go driver does.
      {"tlsservername=h&timeout=1", false, "", "", false},
  };
  for (const Case& c : cases) {
    const std::string dsn = std::string("hdb://u:p@h:1?") + c.query;
    Result<Dsn> d = ParseDsn(dsn);
    ASSERT_TRUE(d.ok()) << dsn << ": " << d.status().message();
    EXPECT_EQ(d->tls.enabled, c.enabled) << dsn;
    EXPECT_EQ(d->tls.server_name, c.server_name) << dsn;
    EXPECT_EQ(d->tls.root_ca_file, c.ca_file) << dsn;
    EXPECT_EQ(d->tls.insecure_skip_verify, c.insecure) << dsn;
  }
}

}  // namespace
}  // namespace moltrix::hdb
