// Certificates made at test time with the openssl command, and a small blocking TLS
// client (loopback only; every read bounded by a receive time-out).
#pragma once

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/http/client.h"

namespace moltrix::http::testing {

// A directory of PEM files: ca (trusted) and rogue-ca (trusted by nobody); server and
// server2 signed by ca for DNS:localhost and IP:127.0.0.1 (CN server and server2);
// client signed by ca (DNS:scraper.example), other-client signed by ca
// (DNS:other.example), rogue-client signed by rogue-ca (DNS:scraper.example); and
// lone.key, a key that belongs to no certificate.
class Certificates {
 public:
  Certificates() {
    char dir[] = "/tmp/moltrix-tls-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    const std::string script =
        "set -e; cd " + dir_ +
        "\n"
        "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1.key; }\n"
        "ca() { key $1; openssl req -x509 -new -key $1.key -out $1.crt -days 2 -subj /CN=$1; }\n"
        "leaf() {  # name issuer cn san\n"
        "  key $1; openssl req -new -key $1.key -out $1.csr -subj /CN=$3\n"
        "  printf 'subjectAltName=%s\\n' \"$4\" > $1.ext\n"
        "  openssl x509 -req -in $1.csr -CA $2.crt -CAkey $2.key -set_serial $RANDOM "
        "-days 2 -extfile $1.ext -out $1.crt\n"
        "}\n"
        "ca ca; ca rogue-ca\n"
        "leaf server ca server DNS:localhost,IP:127.0.0.1\n"
        "leaf server2 ca server2 DNS:localhost,IP:127.0.0.1\n"
        "leaf client ca client DNS:scraper.example\n"
        "leaf other-client ca other DNS:other.example\n"
        "leaf rogue-client rogue-ca rogue DNS:scraper.example\n"
        "key lone\n";
    const std::string command = "bash -c '" + Escape(script) + "' >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~Certificates() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  bool ok() const { return ok_; }
  std::string operator()(const std::string& name) const { return dir_ + "/" + name; }

 private:
  static std::string Escape(const std::string& s) {
    std::string out;
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
  std::string dir_;
  bool ok_ = false;
};

struct TlsClientOptions {
  std::string ca_file;              // trusted for the server's certificate
  std::string cert_file, key_file;  // client certificate, if any
  int max_version = 0;              // e.g. TLS1_1_VERSION; 0: no bound
};

class TlsClient {
 public:
  TlsClient(uint16_t port, const TlsClientOptions& options)
      : ctx_(boost::asio::ssl::context::tls_client) {
    SSL_CTX* ctx = ctx_.native_handle();
    if (options.max_version != 0) {
      SSL_CTX_set_security_level(ctx, 0);
      SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
      SSL_CTX_set_max_proto_version(ctx, options.max_version);
    }
    boost::system::error_code ec;
    ctx_.load_verify_file(options.ca_file, ec);
    ctx_.set_verify_mode(boost::asio::ssl::verify_peer);
    if (!options.cert_file.empty()) {
      ctx_.use_certificate_chain_file(options.cert_file, ec);
      ctx_.use_private_key_file(options.key_file, boost::asio::ssl::context::pem, ec);
    }
    // The stream copies the context's settings when it is made.
    stream_.emplace(io_, ctx_);
    auto& socket = stream_->next_layer();
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return;
    timeval tv{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    SSL_set_tlsext_host_name(stream_->native_handle(), "localhost");
    stream_->handshake(boost::asio::ssl::stream_base::client, ec);
    handshaken_ = !ec;
  }

  bool handshaken() const { return handshaken_; }

  // The server's certificate's common name.
  std::string PeerName() {
    X509* cert = SSL_get0_peer_certificate(stream_->native_handle());
    if (cert == nullptr) return "";
    char name[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    return name;
  }

  // One request; a Reply that is not ok when the connection failed.
  Reply Request(const std::string& target, const std::string& extra_headers = "") {
    if (!Send("GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra_headers + "\r\n")) {
      return Reply();
    }
    return Read();
  }

  bool Send(const std::string& bytes) {
    if (!handshaken_) return false;
    boost::system::error_code ec;
    boost::asio::write(*stream_, boost::asio::buffer(bytes), ec);
    return !ec;
  }

  // Reads one response.
  Reply Read() {
    Reply reply;
    boost::system::error_code ec;
    boost::beast::http::response_parser<boost::beast::http::string_body> parser;
    parser.body_limit(64 << 20);
    boost::beast::http::read(*stream_, buffer_, parser, ec);
    if (ec) return reply;
    reply.ok = true;
    reply.status = static_cast<int>(parser.get().result_int());
    for (const auto& field : parser.get()) {
      std::string name(field.name_string());
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      reply.headers[name] = std::string(field.value());
    }
    reply.body = parser.get().body();
    return reply;
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context ctx_;
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream_;
  boost::beast::flat_buffer buffer_;
  bool handshaken_ = false;
};

}  // namespace moltrix::http::testing
