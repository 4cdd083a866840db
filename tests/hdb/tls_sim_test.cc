// The client's TLS against the simulator with certificates made for this run: each
// verification outcome and its error text (no login ever sent over a refused
// connection), the server name, the insecure mode, the CA file, refused handshakes and
// servers that do not speak TLS, the handshake bounded by the time-out, mixed plain and
// TLS ends, and session reuse.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "hdb/db.h"
#include "hdb/tls.h"
#include "sim_process.h"

namespace moltrix::hdb {
namespace {

using testing::CountEvents;
using testing::SimProcess;

class TlsSim : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(std::filesystem::temp_directory_path() /
                           ("hdb_tls_sim_" + std::to_string(::getpid())));
    const std::string make = std::string(MAKE_TLS_CERTS) + " " + *dir_;
    ASSERT_EQ(std::system(make.c_str()), 0) << make;
    // A result larger than one reply, each reply spread over many TLS records.
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
      rows += (i ? ",[" : "[") + std::to_string(i) + ",\"" + std::string(100, 'x') + "\"]";
    }
    std::ofstream(File("fixture.json"))
        << R"({"users": [{"name": "SYSTEM", "password": "Manager1"}], "statements": [)"
        << R"({"sql": "SELECT N, S FROM BIG", "columns": [{"name": "N", "type": "INTEGER"},)"
        << R"({"name": "S", "type": "NVARCHAR"}], "rows": [)" << rows << "]}]}";
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }

  static std::string File(const std::string& name) { return *dir_ + "/" + name; }

  // A simulator serving with the certificate NAME.pem (and its key), or plain for "".
  // Several per test are kept apart by their log files.
  SimProcess& Sim(const std::string& cert) {
    auto& sim = sims_[cert];
    if (sim == nullptr) {
      std::vector<std::string> extra;
      if (!cert.empty()) {
        extra = {"--tls-cert", File(cert + ".pem"), "--tls-key", File(cert + ".key")};
      }
      sim = std::make_unique<SimProcess>(HDBSIM_BINARY, File("fixture.json"), Log(cert), extra);
      EXPECT_GT(sim->port(), 0) << "simulator did not start";
    }
    return *sim;
  }
  std::string Log(const std::string& cert) const {
    return *dir_ + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
           (cert.empty() ? "plain" : cert) + ".log";
  }
  std::string Dsn(int port, const std::string& params, const std::string& host = "127.0.0.1",
                  int timeout = 5) const {
    return "hdb://SYSTEM:Manager1@" + host + ":" + std::to_string(port) +
           "?timeout=" + std::to_string(timeout) + params;
  }
  Status Ping(const std::string& dsn) {
    Result<std::unique_ptr<Db>> db = Db::Open(dsn);
    if (!db.ok()) return db.status();
    return (*db)->Ping();
  }

  static constexpr int kRows = 20000;
  static std::string* dir_;
  std::map<std::string, std::unique_ptr<SimProcess>> sims_;
};

std::string* TlsSim::dir_ = nullptr;

TEST_F(TlsSim, EachVerificationOutcomeAndItsText) {
  const std::string ca = "&TLSRootCAFile=" + File("ca.pem");
  struct Case {
    const char* cert;
    std::string params;
    const char* host;
    std::string error;  // empty: the login succeeds
  };
  const Case cases[] = {
      {"server", ca, "127.0.0.1", ""},
      {"server", ca, "localhost", ""},
      {"server", ca + "&TLSServerName=localhost", "127.0.0.1", ""},
      {"wrong-name", ca + "&TLSServerName=other.example", "127.0.0.1", ""},
      // An address in a URL's brackets (as IPv6 ones come) is verified without them.
      {"server", ca + "&TLSServerName=%5B127.0.0.1%5D", "127.0.0.1", ""},
      {"foreign", "&TLSInsecureSkipVerify=true", "127.0.0.1", ""},
      // Skipping verification leaves the CA file unused.
      {"expired", ca + "&TLSInsecureSkipVerify=1", "127.0.0.1", ""},
      {"foreign", ca, "127.0.0.1",
       "certificate signed by unknown authority (issuer \"CN=some other CA\")"},
      // The system's store does not know the test authority.
      {"server", "&TLSServerName=localhost", "127.0.0.1",
       "certificate signed by unknown authority (issuer \"CN=moltrix test CA\")"},
      {"wrong-name", ca, "127.0.0.1",
       "certificate is valid for \"other.example\", not \"127.0.0.1\""},
      {"server", ca + "&TLSServerName=db.example", "127.0.0.1",
       "certificate is valid for \"localhost\", \"127.0.0.1\", not \"db.example\""},
      {"expired", ca, "localhost",
       "certificate \"CN=localhost\" expired on 2020-01-02 00:00:00 UTC"},
      {"server", ca + "&TLSInsecureSkipVerify=false&TLSServerName=localhost.", "127.0.0.1",
       "certificate is valid for \"localhost\", \"127.0.0.1\", not \"localhost.\""},
  };
  for (const Case& c : cases) {
    SimProcess& sim = Sim(c.cert);
    const std::string dsn = Dsn(sim.port(), c.params, c.host);
    Status s = Ping(dsn);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << dsn << ": " << s.message();
    } else {
      EXPECT_EQ(s.message(),
                "TLS handshake with 127.0.0.1:" + std::to_string(sim.port()) + ": " + c.error)
          << dsn;
    }
  }
  // A refused certificate never sees a login; every accepted one logged in.
  for (const char* refused : {"foreign", "expired"}) {
    EXPECT_EQ(CountEvents(Log(refused), "login"), 1) << refused;  // the insecure case only
  }
  EXPECT_EQ(CountEvents(Log("wrong-name"), "login"), 1);
  EXPECT_EQ(CountEvents(Log("server"), "login"), 4);
}

TEST_F(TlsSim, QueriesRunInsideTls) {
  Result<std::unique_ptr<Db>> db =
      Db::Open(Dsn(Sim("server").port(), "&TLSRootCAFile=" + File("ca.pem")));
  ASSERT_TRUE(db.ok()) << db.status().message();
  Result<Rows> rows = (*db)->Query("SELECT N, S FROM BIG");
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  NumberTarget n;
  TextTarget text;
  const std::array<RowTarget, 2> targets = {&n, &text};
  int count = 0;
  while (rows->Next()) {
    ASSERT_TRUE(rows->Scan(targets).ok());
    ++count;
  }
  EXPECT_TRUE(rows->Err().ok()) << rows->Err().message();
  EXPECT_EQ(count, kRows);
  EXPECT_EQ(n.value, kRows - 1);
  EXPECT_EQ(text.value, std::string(100, 'x'));
}

TEST_F(TlsSim, CaFileProblemsFailTheOpen) {
  struct Case {
    std::string file;
    std::string error;
  };
  const Case cases[] = {
      {File("missing.pem"),
       "CA file \"" + File("missing.pem") + "\": open: no such file or directory"},
      {File("not-a-cert.pem"),
       "CA file \"" + File("not-a-cert.pem") + "\": no PEM certificate in it"},
      {*dir_, "CA file \"" + *dir_ + "\": read: is a directory"},
  };
  for (const Case& c : cases) {
    Result<std::unique_ptr<Db>> db = Db::Open(Dsn(1, "&TLSRootCAFile=" + c.file));
    ASSERT_FALSE(db.ok()) << c.file;
    EXPECT_EQ(db.status().message(), c.error);
    EXPECT_EQ(CheckCaFile(c.file).message(), c.error);
  }
  EXPECT_TRUE(CheckCaFile(File("ca.pem")).ok());
  // Nothing to verify against: an empty host and no server name.
  EXPECT_EQ(Db::Open(Dsn(1, "&TLSRootCAFile=" + File("ca.pem"), "")).status().message(),
            "TLS: no server name to verify the certificate against");
}

TEST_F(TlsSim, ARenewedCaFileCountsFromTheNextHandle) {
  const int port = Sim("server").port();
  const std::string bundle = File("bundle.pem");
  std::filesystem::copy_file(File("other-ca.pem"), bundle,
                             std::filesystem::copy_options::overwrite_existing);
  const std::string dsn = Dsn(port, "&TLSRootCAFile=" + bundle);
  EXPECT_NE(Ping(dsn).message().find("unknown authority"), std::string::npos);
  std::filesystem::copy_file(File("ca.pem"), bundle,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_TRUE(Ping(dsn).ok());
  // And back: a session made under the old bundle is not taken up under the new one.
  std::filesystem::copy_file(File("other-ca.pem"), bundle,
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_NE(Ping(dsn).message().find("unknown authority"), std::string::npos);
}

TEST_F(TlsSim, PlainAndTlsEndsMeetCleanly) {
  SimProcess& tls_sim = Sim("server");
  SimProcess& plain_sim = Sim("");
  const std::string ca = "&TLSRootCAFile=" + File("ca.pem");
  // A TLS client at a plain port: the simulator takes the hello for a bad initialization
  // request and hangs up.
  Status s = Ping(Dsn(plain_sim.port(), ca));
  EXPECT_EQ(s.message(), "TLS handshake with 127.0.0.1:" + std::to_string(plain_sim.port()) +
                             ": the server closed the connection during the handshake (does it "
                             "speak TLS on this port?)");
  // A plain client at a TLS port: the simulator refuses the handshake and hangs up.
  s = Ping(Dsn(tls_sim.port(), ""));
  EXPECT_NE(s.message().find("read tcp 127.0.0.1:" + std::to_string(tls_sim.port())),
            std::string::npos)
      << s.message();
  // Both simulators are still there for their own kind of client.
  EXPECT_TRUE(Ping(Dsn(tls_sim.port(), ca)).ok());
  EXPECT_TRUE(Ping(Dsn(plain_sim.port(), "")).ok());
  EXPECT_EQ(CountEvents(Log("server"), "login"), 1);
}

// A loopback listener; its port in *port.
int Listener(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, 4) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return -1;
  }
  *port = ntohs(addr.sin_port);
  return fd;
}

// Servers that fail a client's handshake in the two ways the client tells apart: one
// that answers with something that is not TLS, one whose TLS turns the client down
// (it offers only ciphers for RSA keys while its key is an EC one: no cipher in common).
TEST_F(TlsSim, RefusedHandshakeAndNoTlsAreToldApart) {
  struct Case {
    bool speaks_tls;
    std::string error;
  };
  const Case cases[] = {
      {false, "the server does not speak TLS on this port"},
      {true, "the server refused the handshake (alert: handshake failure)"},
  };
  for (const Case& c : cases) {
    int port = 0;
    const int fd = Listener(&port);
    ASSERT_GE(fd, 0);
    std::thread server([&] {
      const int conn = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) return;
      if (c.speaks_tls) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_cipher_list(ctx, "ECDHE-RSA-AES128-GCM-SHA256");
        SSL_CTX_use_certificate_chain_file(ctx, File("server.pem").c_str());
        SSL_CTX_use_PrivateKey_file(ctx, File("server.key").c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, conn);
        SSL_accept(ssl);  // fails, telling the client so
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ERR_clear_error();
      } else {
        char hello[512];
        (void)!::recv(conn, hello, sizeof hello, 0);
        const char answer[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
        (void)!::send(conn, answer, sizeof answer - 1, MSG_NOSIGNAL);
      }
      ::close(conn);
    });
    Status s = Ping(Dsn(port, "&TLSRootCAFile=" + File("ca.pem")));
    server.join();
    ::close(fd);
    EXPECT_EQ(s.message(), "TLS handshake with 127.0.0.1:" + std::to_string(port) + ": " + c.error);
  }
}

TEST_F(TlsSim, HandshakeIsBoundedByTheTimeout) {
  // A server that takes the connection (the kernel does) and never says a word.
  int port = 0;
  const int fd = Listener(&port);
  ASSERT_GE(fd, 0);

  const auto start = std::chrono::steady_clock::now();
  Status s = Ping(Dsn(port, "&TLSRootCAFile=" + File("ca.pem"), "127.0.0.1", 1));
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(s.message(), "TLS handshake with 127.0.0.1:" + std::to_string(port) + ": i/o timeout");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(4));
}

TEST_F(TlsSim, TheNextHandshakeResumesTheSession) {
  SimProcess& sim = Sim("server");
  TlsParams params;
  params.enabled = true;
  params.root_ca_file = File("ca.pem");
  const std::string port = std::to_string(sim.port());
  Result<std::shared_ptr<const TlsClient>> client = TlsClient::Create(params, "localhost", port);
  ASSERT_TRUE(client.ok()) << client.status().message();
  // The initialization exchange reads the server's session tickets along the way.
  auto connect = [&]() -> bool {
    auto tcp = TcpTransport::Dial("127.0.0.1", port, std::chrono::seconds(5));
    EXPECT_TRUE(tcp.ok());
    auto tls = TlsTransport::Handshake(std::move(*tcp), **client);
    EXPECT_TRUE(tls.ok()) << tls.status().message();
    if (!tls.ok()) return false;
    const std::uint8_t init[] = {0xff, 0xff, 0xff, 0xff, 4, 20, 0, 4, 1, 0, 0, 1, 1, 1};
    std::array<std::uint8_t, 8> reply{};
    EXPECT_TRUE((*tls)->Write(init).ok());
    EXPECT_TRUE((*tls)->ReadFull(reply).ok());
    return (*tls)->resumed();
  };
  SetTlsSessionReuse(true);
  connect();
  EXPECT_TRUE(connect());
  EXPECT_TRUE(connect());
  SetTlsSessionReuse(false);
  EXPECT_FALSE(connect());
  EXPECT_FALSE(connect());
  SetTlsSessionReuse(true);
  // Another name to verify never takes up a session made for the first.
  Result<std::shared_ptr<const TlsClient>> by_address =
      TlsClient::Create(params, "127.0.0.1", port);
  ASSERT_TRUE(by_address.ok());
  connect();
  client = std::move(by_address);
  EXPECT_FALSE(connect());
  EXPECT_TRUE(connect());
}

}  // namespace
}  // namespace moltrix::hdb
