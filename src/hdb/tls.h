// TLS between the SQL client and the database, started right after the TCP connect and
// before the protocol's initialization request (where HANA's own clients begin it).
// TLS 1.2 or newer; the certificate chain is checked against the trusted authorities and
// the certificate against the server name (a DNS name, or an IP address); a DNS name is
// also sent as SNI.
//
// TlsClient: what the connections of one database handle share: the trusted authorities
// (the system's store, or the PEM file named by TLSRootCAFile, read when the client is
// made), the name to verify, whether to verify at all. Immutable after Create; safe to use
// from any thread. Creating one for an unchanged CA file reuses the parsed authorities.
//
// TlsTransport: a Transport over a connected TcpTransport, which it owns. The TCP
// transport's time-out bounds the whole handshake, and each Write and ReadFull from its
// start. One thread at a time.
//
// Session reuse: a session the server hands out is kept (process-wide, at most one per
// server, name and set of authorities, for at most an hour) and offered by the next
// handshake with the same server, which then skips the certificate exchange where the
// server accepts it. A kept session is used once.
//
// Errors: "TLS handshake with 127.0.0.1:30015: REASON", REASON saying what failed:
// "certificate signed by unknown authority ...", "certificate is valid for A, B, not C",
// "certificate ... expired ...", "the server refused the handshake (alert: ...)", "the
// server does not speak TLS on this port", "i/o timeout". After the handshake, failures
// read like the plain transport's ("read tcp ADDR: i/o timeout").
#pragma once

#include <memory>
#include <string>

#include "base/status.h"
#include "hdb/dsn.h"
#include "hdb/transport.h"

namespace moltrix::hdb {

// Reads a PEM file of certificate authorities: fails when it cannot be read ("open: no
// such file or directory") or holds no certificate. For start-up checks.
Status CheckCaFile(const std::string& path);

class TlsClient {
 public:
  // `host` and `port` are those the connections dial; the server name to verify is
  // params.server_name, else the host. Fails when the CA file cannot be read or holds no
  // certificate, or when verification is on and there is no name to verify.
  static Result<std::shared_ptr<const TlsClient>> Create(const TlsParams& params,
                                                         const std::string& host,
                                                         const std::string& port);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  struct Context;

 private:
  friend class TlsTransport;
  TlsClient() = default;

  std::shared_ptr<Context> context_;
  std::string server_name_;
  bool verify_ = true;
  std::string session_key_;  // which kept sessions this client may offer
};

class TlsTransport final : public Transport {
 public:
  // Runs the handshake over `tcp`; on failure `tcp` is closed.
  static Result<std::unique_ptr<TlsTransport>> Handshake(std::unique_ptr<TcpTransport> tcp,
                                                         const TlsClient& client);
  ~TlsTransport() override;
  TlsTransport(const TlsTransport&) = delete;
  TlsTransport& operator=(const TlsTransport&) = delete;

  Status Write(std::span<const std::uint8_t> data) override;
  Status ReadFull(std::span<std::uint8_t> out) override;
  const std::string& address() const override { return tcp_->address(); }

  // Whether the handshake took up a kept session (for tests and benchmarks).
  bool resumed() const;

  struct State;

 private:
  explicit TlsTransport(std::unique_ptr<TcpTransport> tcp);

  std::unique_ptr<TcpTransport> tcp_;
  std::unique_ptr<State> state_;
};

// Turns the keeping and offering of sessions on (the default) or off, process-wide; off
// also drops every kept session. For benchmarks that compare the two.
void SetTlsSessionReuse(bool on);

}  // namespace moltrix::hdb
