// The server side of TLS: an OpenSSL context made from TlsSettings.
//
// Make reads the certificate chain, the key and the client CAs (files or inline PEM),
// checks that the key matches the certificate, and applies versions, cipher suites,
// curves and the client-certificate policy. Idle connections give their buffers back
// (SSL_MODE_RELEASE_BUFFERS). A client certificate whose subject alternative names
// match none of client_allowed_sans fails the handshake.
//
// Thread-safety: once made, a ServerTls is only read; any number of connections may
// use its context at once. Each connection keeps the ServerTls it started with alive.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "base/status.h"
#include "http/web_settings.h"

namespace moltrix::http {

class ServerTls {
 public:
  // Errors read "SOURCE: tls_server_config.FIELD: what is wrong", SOURCE being
  // settings' source ("web config file /etc/moltrix/web.yml").
  static Result<std::shared_ptr<ServerTls>> Make(const TlsSettings& settings,
                                                 const std::string& source);

  boost::asio::ssl::context& context() { return context_; }

  ServerTls(const ServerTls&) = delete;
  ServerTls& operator=(const ServerTls&) = delete;

 private:
  ServerTls();
  static int VerifyPeer(X509_STORE_CTX* store, void* self);

  boost::asio::ssl::context context_;
  ClientAuth client_auth_ = ClientAuth::kNone;
  std::vector<std::string> allowed_sans_;
};

}  // namespace moltrix::http
