#include "hdb/tls.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>

#include "base/errno_text.h"
#include "base/quote.h"
#include "base/small_file.h"
#include "base/socket_bio.h"

namespace moltrix::hdb {

namespace {

using Clock = std::chrono::steady_clock;

// A CA bundle larger than this is not a CA bundle (the public ones are a few hundred KB).
constexpr std::size_t kMaxCaFileSize = 16 << 20;
// A kept session older than this is not offered: a full handshake now and then checks
// the certificate against today's authorities again.
constexpr auto kMaxSessionAge = std::chrono::hours(1);
// Kept sessions, one per server; a session for one more server than this drops them all
// (each costs one full handshake).
constexpr std::size_t kMaxKeptSessions = 64;

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

bool IsIpAddress(const std::string& name) {
  unsigned char buf[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

// ---- Reading the authorities ----

Status ReadCaFile(const std::string& path, std::string& bytes) {
  // Read again for every handle: never wait on a FIFO put in its place.
  if (Status s = ReadSmallFile(path, kMaxCaFileSize, ReadWait::kNever, bytes); !s.ok()) {
    return Status::Error("CA file " + Quote(path) + ": " + s.message());
  }
  return Status::Ok();
}

// Adds every PEM certificate in `bytes` to `store`; fails when there is none.
Status AddCertificates(const std::string& path, const std::string& bytes, X509_STORE* store) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (bio == nullptr) return Status::Error("CA file " + Quote(path) + ": out of memory");
  int count = 0;
  for (;;) {
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (cert == nullptr) break;
    if (store != nullptr) X509_STORE_add_cert(store, cert.get());
    ++count;
  }
  ERR_clear_error();  // the end of the PEM text reads as an error
  if (count == 0) return Status::Error("CA file " + Quote(path) + ": no PEM certificate in it");
  return Status::Ok();
}

std::string Digest(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

}  // namespace

// ---- Contexts and kept sessions ----

struct TlsClient::Context {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx;
  std::string key;  // what the authorities are: "system", "none" or the CA file's digest
};

namespace {

int NewSession(SSL* ssl, SSL_SESSION* session);

std::unique_ptr<SSL_CTX, SslCtxFree> NewContext(bool verify) {
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Take in what the socket holds at once rather than a record header and then its body:
  // half the reads for a reply.
  SSL_CTX_set_read_ahead(ctx.get(), 1);
  SSL_CTX_set_verify(ctx.get(), verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  // Sessions are kept by this file, not by the context: one per server, used once.
  SSL_CTX_set_session_cache_mode(ctx.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), NewSession);
  return ctx;
}

struct Registry {
  std::mutex mu;
  // Contexts by what they trust: the system store, no verification, a CA file's digest.
  std::map<std::string, std::shared_ptr<TlsClient::Context>> contexts;
  struct Kept {
    SSL_SESSION* session;
    Clock::time_point made;
  };
  std::map<std::string, Kept> sessions;
  bool reuse = true;

  void DropSessions() {
    for (auto& [key, kept] : sessions) SSL_SESSION_free(kept.session);
    sessions.clear();
  }
};

Registry& TheRegistry() {
  static Registry* const registry = new Registry();
  return *registry;
}

Result<std::shared_ptr<TlsClient::Context>> ContextFor(const TlsParams& params) {
  std::string key, bytes;
  const bool verify = !params.insecure_skip_verify;
  if (!verify) {
    key = "none";
  } else if (params.root_ca_file.empty()) {
    key = "system";
  } else {
    if (Status s = ReadCaFile(params.root_ca_file, bytes); !s.ok()) return s;
    key = "file:" + Digest(bytes);
  }
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(r.mu);
    if (auto it = r.contexts.find(key); it != r.contexts.end()) return it->second;
  }
  auto c = std::make_shared<TlsClient::Context>();
  c->key = key;
  c->ctx = NewContext(verify);
  if (c->ctx == nullptr) return Status::Error("TLS: cannot make a context: out of memory");
  if (!bytes.empty() || (verify && !params.root_ca_file.empty())) {
    if (Status s =
            AddCertificates(params.root_ca_file, bytes, SSL_CTX_get_cert_store(c->ctx.get()));
        !s.ok()) {
      return s;
    }
  } else if (verify) {
    SSL_CTX_set_default_verify_paths(c->ctx.get());
  }
  std::lock_guard lock(r.mu);
  // A renewed CA file makes a new context; the ones before it are dropped with their
  // last user. The fixed two stay.
  for (auto it = r.contexts.begin(); it != r.contexts.end();) {
    it = it->first.starts_with("file:") ? r.contexts.erase(it) : std::next(it);
  }
  return r.contexts.emplace(key, c).first->second;
}

}  // namespace

struct TlsTransport::State {
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl{nullptr, SSL_free};
  const TlsClient* client = nullptr;  // during the handshake
  std::string session_key;
  bool established = false;
  bool failed = false;
};

namespace {

int StateIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// Keeps the newest session the server hands out (TLS 1.3 sends them after the handshake,
// TLS 1.2 at its end). Returning 1 takes over the reference.
int NewSession(SSL* ssl, SSL_SESSION* session) {
  auto* state = static_cast<TlsTransport::State*>(SSL_get_ex_data(ssl, StateIndex()));
  if (state == nullptr || !SSL_SESSION_is_resumable(session)) return 0;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  if (!r.reuse) return 0;
  if (r.sessions.size() >= kMaxKeptSessions && !r.sessions.contains(state->session_key)) {
    r.DropSessions();
  }
  auto [it, fresh] =
      r.sessions.try_emplace(state->session_key, Registry::Kept{session, Clock::now()});
  if (!fresh) {
    SSL_SESSION_free(it->second.session);
    it->second = Registry::Kept{session, Clock::now()};
  }
  return 1;
}

// Takes the kept session for `key`, if any, young enough.
SSL_SESSION* TakeSession(const std::string& key) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  auto it = r.sessions.find(key);
  if (!r.reuse || it == r.sessions.end()) return nullptr;
  Registry::Kept kept = it->second;
  r.sessions.erase(it);
  if (Clock::now() - kept.made > kMaxSessionAge) {
    SSL_SESSION_free(kept.session);
    return nullptr;
  }
  return kept.session;
}

// ---- Error texts ----

std::string NameText(const X509_NAME* name) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || name == nullptr) return "?";
  X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  return Quote(std::string_view(data, static_cast<std::size_t>(len)));
}

std::string TimeText(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return "?";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

// The DNS names and addresses the certificate is valid for (its common name when it
// lists none), each quoted: they come from the server.
std::string CertNames(X509* cert) {
  std::string names;
  auto add = [&names](std::string_view n) {
    if (!names.empty()) names += ", ";
    names += Quote(n);
  };
  auto* sans =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; sans != nullptr && i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans, i);
    if (g->type == GEN_DNS) {
      const ASN1_STRING* s = g->d.dNSName;
      add(std::string_view(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                           static_cast<std::size_t>(ASN1_STRING_length(s))));
    } else if (g->type == GEN_IPADD) {
      const ASN1_STRING* s = g->d.iPAddress;
      char text[INET6_ADDRSTRLEN] = "?";
      const int len = ASN1_STRING_length(s);
      if (len == 4 || len == 16) {
        inet_ntop(len == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(s), text, sizeof text);
      }
      add(text);
    }
  }
  GENERAL_NAMES_free(sans);
  if (names.empty()) {
    char cn[256] = "";
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn) > 0) {
      add(cn);
    }
  }
  return names.empty() ? "no name" : names;
}

std::string VerifyFailure(long error, X509* cert, const std::string& name) {
  switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
      return "certificate signed by unknown authority" +
             (cert ? " (issuer " + NameText(X509_get_issuer_name(cert)) + ")" : std::string());
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return "certificate is valid for " + (cert ? CertNames(cert) : std::string("other names")) +
             ", not " + Quote(name);
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return "certificate " + (cert ? NameText(X509_get_subject_name(cert)) : std::string()) +
             " expired on " + (cert ? TimeText(X509_get0_notAfter(cert)) : std::string("?"));
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return "certificate " + (cert ? NameText(X509_get_subject_name(cert)) : std::string()) +
             " is not valid before " + (cert ? TimeText(X509_get0_notBefore(cert)) : "?");
    default:
      return std::string("certificate verification failed: ") +
             X509_verify_cert_error_string(error);
  }
}

// The certificate the first verification error was about.
int RememberFailedCert(int ok, X509_STORE_CTX* store) {
  if (ok) return ok;
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  if (ssl != nullptr && SSL_get_ex_data(ssl, StateIndex()) != nullptr &&
      SSL_get_app_data(ssl) == nullptr) {
    X509* cert = X509_STORE_CTX_get_current_cert(store);
    if (cert != nullptr && X509_up_ref(cert) == 1) SSL_set_app_data(ssl, cert);
  }
  return ok;
}

std::string SslReason(unsigned long e) {
  if (e == 0) return "unknown failure";
  const char* reason = ERR_reason_error_string(e);
  return reason != nullptr ? reason : "error " + std::to_string(ERR_GET_REASON(e));
}

// What a failed handshake means, from the library's error queue.
std::string HandshakeFailure(SSL* ssl, int ssl_error, int saved_errno, const std::string& name) {
  const long verify = SSL_get_verify_result(ssl);
  auto* cert = static_cast<X509*>(SSL_get_app_data(ssl));
  if (verify != X509_V_OK) return VerifyFailure(verify, cert, name);
  const unsigned long e = ERR_peek_last_error();
  if (ssl_error == SSL_ERROR_SYSCALL && e == 0) {
    if (saved_errno != 0) return ErrnoText(saved_errno);
    return "the server closed the connection during the handshake (does it speak TLS on this "
           "port?)";
  }
  if (ERR_GET_LIB(e) == ERR_LIB_SSL) {
    const int reason = ERR_GET_REASON(e);
    if (reason >= SSL_AD_REASON_OFFSET && reason < SSL_AD_REASON_OFFSET + 256) {
      return std::string("the server refused the handshake (alert: ") +
             SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET) + ")";
    }
    switch (reason) {
      case SSL_R_WRONG_VERSION_NUMBER:
      case SSL_R_UNKNOWN_PROTOCOL:
      case SSL_R_PACKET_LENGTH_TOO_LONG:
      case SSL_R_HTTP_REQUEST:
        return "the server does not speak TLS on this port";
      case SSL_R_UNEXPECTED_EOF_WHILE_READING:
        return "the server closed the connection during the handshake (does it speak TLS on "
               "this port?)";
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
        return "no TLS version in common (TLS 1.2 or newer is required)";
      default:
        break;
    }
  }
  return SslReason(e);
}

}  // namespace

// ---- TlsClient ----

Status CheckCaFile(const std::string& path) {
  std::string bytes;
  if (Status s = ReadCaFile(path, bytes); !s.ok()) return s;
  return AddCertificates(path, bytes, nullptr);
}

TlsClient::~TlsClient() = default;

Result<std::shared_ptr<const TlsClient>> TlsClient::Create(const TlsParams& params,
                                                           const std::string& host,
                                                           const std::string& port) {
  std::shared_ptr<TlsClient> c(new TlsClient());
  c->verify_ = !params.insecure_skip_verify;
  c->server_name_ = params.server_name.empty() ? host : params.server_name;
  // An IPv6 address may come in the brackets of a URL ("[::1]").
  if (c->server_name_.size() > 2 && c->server_name_.front() == '[' &&
      c->server_name_.back() == ']') {
    c->server_name_ = c->server_name_.substr(1, c->server_name_.size() - 2);
  }
  if (c->verify_ && c->server_name_.empty()) {
    return Status::Error("TLS: no server name to verify the certificate against");
  }
  Result<std::shared_ptr<Context>> context = ContextFor(params);
  if (!context.ok()) return context.status();
  c->context_ = std::move(*context);
  c->session_key_ = c->context_->key;
  for (const std::string& part : {host, port, c->server_name_}) {
    c->session_key_ += '\0';
    c->session_key_ += part;
  }
  return std::shared_ptr<const TlsClient>(std::move(c));
}

// ---- TlsTransport ----

TlsTransport::TlsTransport(std::unique_ptr<TcpTransport> tcp)
    : tcp_(std::move(tcp)), state_(std::make_unique<State>()) {}

TlsTransport::~TlsTransport() {
  if (state_->ssl == nullptr) return;
  if (X509* cert = static_cast<X509*>(SSL_get_app_data(state_->ssl.get()))) X509_free(cert);
  if (state_->established && !state_->failed) {
    // Best effort, without waiting: the close_notify alert goes out if the socket takes it.
    ERR_clear_error();
    SSL_shutdown(state_->ssl.get());
  }
  ERR_clear_error();
}

bool TlsTransport::resumed() const {
  return state_->ssl != nullptr && SSL_session_reused(state_->ssl.get()) == 1;
}

Result<std::unique_ptr<TlsTransport>> TlsTransport::Handshake(std::unique_ptr<TcpTransport> tcp,
                                                              const TlsClient& client) {
  const Clock::time_point deadline = tcp->Deadline();
  std::unique_ptr<TlsTransport> t(new TlsTransport(std::move(tcp)));
  const std::string prefix = "TLS handshake with " + t->address() + ": ";
  State& st = *t->state_;
  st.session_key = client.session_key_;
  st.ssl.reset(SSL_new(client.context_->ctx.get()));
  // Sends with MSG_NOSIGNAL: a peer that has gone never raises SIGPIPE.
  BIO* bio = st.ssl ? NewSocketBio(t->tcp_->fd()) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return Status::Error(prefix + "out of memory");
  }
  SSL* ssl = st.ssl.get();
  SSL_set_bio(ssl, bio, bio);
  SSL_set_ex_data(ssl, StateIndex(), &st);
  SSL_set_connect_state(ssl);
  const std::string& name = client.server_name_;
  const bool ip = IsIpAddress(name);
  if (!name.empty() && !ip) SSL_set_tlsext_host_name(ssl, name.c_str());
  if (client.verify_) {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, RememberFailedCert);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int set = ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                       : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    if (set != 1) {
      ERR_clear_error();
      return Status::Error(prefix + "cannot verify the name " + Quote(name));
    }
  }
  if (SSL_SESSION* kept = TakeSession(st.session_key)) {
    SSL_set_session(ssl, kept);
    SSL_SESSION_free(kept);
  }

  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = SSL_do_handshake(ssl);
    if (r == 1) break;
    const int saved_errno = errno;
    const int e = SSL_get_error(ssl, r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0) {
      st.failed = true;
      std::string why = HandshakeFailure(ssl, e, saved_errno, name);
      ERR_clear_error();
      return Status::Error(prefix + why);
    }
    const int w = t->tcp_->WaitReady(events, deadline);
    if (w <= 0) {
      st.failed = true;
      return Status::Error(prefix + (w == 0 ? "i/o timeout" : ErrnoText(errno)));
    }
  }
  st.established = true;
  return t;
}

namespace {

// Drives one SSL_read or SSL_write until it makes progress, fails or the deadline passes.
// Returns the byte count (> 0) or sets `failure`.
template <typename Op>
int Drive(SSL* ssl, const TcpTransport& tcp, Clock::time_point deadline, const char* what, Op op,
          Status& failure) {
  for (;;) {
    ERR_clear_error();
    errno = 0;
    const int r = op();
    if (r > 0) return r;
    const int saved_errno = errno;
    const int e = SSL_get_error(ssl, r);
    short events = 0;
    if (e == SSL_ERROR_WANT_READ) events = POLLIN;
    if (e == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    // The error text is built only once the operation has failed, not on every wait.
    const auto prefix = [&] { return std::string(what) + " tcp " + tcp.address() + ": "; };
    if (events != 0) {
      const int w = tcp.WaitReady(events, deadline);
      if (w > 0) continue;
      const int wait_errno = errno;
      failure = Status::Error(prefix() + (w == 0 ? "i/o timeout" : ErrnoText(wait_errno)));
      return 0;
    }
    const unsigned long err = ERR_peek_last_error();
    if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && err == 0 && saved_errno == 0) ||
        (ERR_GET_LIB(err) == ERR_LIB_SSL &&
         ERR_GET_REASON(err) == SSL_R_UNEXPECTED_EOF_WHILE_READING)) {
      failure = Status::Error(prefix() + "connection closed by the server");
    } else if (e == SSL_ERROR_SYSCALL && err == 0) {
      failure = Status::Error(prefix() + ErrnoText(saved_errno));
    } else {
      failure = Status::Error(std::string(what) + " tls " + tcp.address() + ": " + SslReason(err));
    }
    ERR_clear_error();
    return 0;
  }
}

// Moves all `size` bytes with `op(done, chunk)` (one SSL_read or SSL_write at offset
// `done`), within one deadline. A failure marks the stream broken: a record may be half
// done.
template <typename Op>
Status Transfer(SSL* ssl, const TcpTransport& tcp, bool& failed, const char* what, std::size_t size,
                Op op) {
  if (failed) {
    return Status::Error(std::string(what) + " tcp " + tcp.address() + ": connection is broken");
  }
  const Clock::time_point deadline = tcp.Deadline();
  std::size_t done = 0;
  while (done < size) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size - done, 1 << 30));
    Status failure;
    const int n = Drive(
        ssl, tcp, deadline, what, [&] { return op(done, chunk); }, failure);
    if (n <= 0) {
      failed = true;
      return failure;
    }
    done += static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

}  // namespace

Status TlsTransport::Write(std::span<const std::uint8_t> data) {
  SSL* ssl = state_->ssl.get();
  return Transfer(
      ssl, *tcp_, state_->failed, "write", data.size(),
      [&](std::size_t done, int chunk) { return SSL_write(ssl, data.data() + done, chunk); });
}

Status TlsTransport::ReadFull(std::span<std::uint8_t> out) {
  SSL* ssl = state_->ssl.get();
  return Transfer(ssl, *tcp_, state_->failed, "read", out.size(), [&](std::size_t done, int chunk) {
    return SSL_read(ssl, out.data() + done, chunk);
  });
}

void SetTlsSessionReuse(bool on) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mu);
  r.reuse = on;
  if (!on) r.DropSessions();
}

}  // namespace moltrix::hdb
