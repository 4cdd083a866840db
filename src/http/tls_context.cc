/*
 * Builds an OpenSSL server context from settings and decides which client certificates it accepts.
 * Make works through versions, certificate, key, ciphers, curves and client certificates in that
 * order; the first failure returns an error naming the source and the field, and the half-built
 * object goes with its shared_ptr. The finished object is also the argument of VerifyPeer, which
 * OpenSSL calls during handshakes, so it must outlive them. OpenSSL queues errors per thread, so
 * the queue is emptied wherever an error is reported or deliberately passed over.
 */
#include "http/tls_context.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/errno_text.h"

namespace moltrix::http {
namespace {

// OpenSSL's queued errors as one text (the last reason first), emptying the queue.
std::string OpenSslReason() {
  std::string text;
  unsigned long code;
  while ((code = ERR_get_error()) != 0) {
    const char* reason = ERR_reason_error_string(code);
    std::string part = reason != nullptr ? reason : "error " + std::to_string(code);
    text = text.empty() ? part : part + ": " + text;
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

// A file that cannot be opened at all is reported with the system's reason, which says
// more than OpenSSL's: "cannot read /x.pem: no such file or directory". Empty when it
// can be opened.
std::string Unreadable(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "cannot read " + path + ": " + ErrnoText(errno);
  std::fclose(f);
  return {};
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The BIO reads straight from the bytes of `pem` without copying them, so the string must outlive
// it.
Bio MemoryBio(const std::string& pem) {
  return Bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
}

// PEM text from `file` when one is named, else from `pem`. `why` tells when the file
// cannot be read (the BIO is then empty).
Bio PemSource(const std::string& file, const std::string& pem, std::string& why) {
  if (file.empty()) return MemoryBio(pem);
  why = Unreadable(file);
  if (!why.empty()) return Bio(nullptr, &BIO_free);
  // This can still give a null BIO with `why` empty, so callers test the BIO before reading from
  // it.
  return Bio(BIO_new_file(file.c_str(), "rb"), &BIO_free);
}

int ToOpenSsl(TlsVersion v) {
  switch (v) {
    case TlsVersion::kTls10:
      return TLS1_VERSION;
    case TlsVersion::kTls11:
      return TLS1_1_VERSION;
    case TlsVersion::kTls12:
      return TLS1_2_VERSION;
    case TlsVersion::kTls13:
      return TLS1_3_VERSION;
    case TlsVersion::kDefault:
      break;
  }
  // Zero leaves that end of the range to OpenSSL: its lowest supported version as a minimum, its
  // highest as a maximum.
  return 0;
}

std::string Join(const std::vector<std::string>& names) {
  std::string out;
  // The names "X25519" and "P-256" give "X25519:P-256", the form OpenSSL's list setters take.
  for (const std::string& n : names) out += (out.empty() ? "" : ":") + n;
  return out;
}

// The subject alternative names of `cert` as texts: DNS names, e-mail addresses and URIs
// as written, IP addresses in their usual form.
std::vector<std::string> AlternativeNames(X509* cert) {
  std::vector<std::string> out;
  // The decoded list belongs to this function and is freed at the end, so the names are copied out
  // before that. A certificate without the extension gives null and therefore no names.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    const ASN1_STRING* text = nullptr;
    switch (name->type) {
      case GEN_DNS:
        text = name->d.dNSName;
        break;
      case GEN_EMAIL:
        text = name->d.rfc822Name;
        break;
      case GEN_URI:
        text = name->d.uniformResourceIdentifier;
        break;
      case GEN_IPADD: {
        const ASN1_OCTET_STRING* ip = name->d.iPAddress;
        char buf[INET6_ADDRSTRLEN] = {};
        const int len = ASN1_STRING_length(ip);
        const int family = len == 4 ? AF_INET : len == 16 ? AF_INET6 : 0;
        if (family != 0 && inet_ntop(family, ASN1_STRING_get0_data(ip), buf, sizeof buf)) {
          out.emplace_back(buf);
        }
        break;
      }
      default:
        break;
    }
    if (text != nullptr) {
      // The length is passed because an ASN.1 string may contain zero bytes; such a name is kept
      // whole and cannot equal its own first part.
      out.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                       static_cast<size_t>(ASN1_STRING_length(text)));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace

ServerTls::ServerTls() : context_(boost::asio::ssl::context::tls_server) {}

// Takes the place of OpenSSL's own check of a client's certificate: 1 accepts, 0 refuses. The
// chain is verified only in the two verifying modes, but a list of allowed names applies whatever
// the mode. One alternative name equal to one allowed name is enough; they are compared byte for
// byte, without wildcards or case folding.
int ServerTls::VerifyPeer(X509_STORE_CTX* store, void* arg) {
  const auto* self = static_cast<const ServerTls*>(arg);
  const bool verify = self->client_auth_ == ClientAuth::kVerifyIfGiven ||
                      self->client_auth_ == ClientAuth::kRequireAndVerify;
  if (verify && X509_verify_cert(store) != 1) return 0;
  if (self->allowed_sans_.empty()) return 1;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (leaf == nullptr) return 0;
  for (const std::string& name : AlternativeNames(leaf)) {
    for (const std::string& allowed : self->allowed_sans_) {
      if (name == allowed) return 1;
    }
  }
  // After a good chain the store's error still says OK, so this refusal has to set a reason of its
  // own.
  X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
  return 0;
}

Result<std::shared_ptr<ServerTls>> ServerTls::Make(const TlsSettings& s,
                                                   const std::string& source) {
  std::shared_ptr<ServerTls> tls(new ServerTls());
  SSL_CTX* ctx = tls->context_.native_handle();
  // Errors left by earlier OpenSSL work on this thread would otherwise turn up in the texts built
  // below.
  ERR_clear_error();
  auto fail = [&](const std::string& field, const std::string& what) -> Status {
    ERR_clear_error();
    return Status::Error(source + ": tls_server_config." + field + ": " + what);
  };

  // Versions older than TLS 1.2 need OpenSSL's lowest security level; they are only
  // on when the file asks for them.
  if (s.min_version < TlsVersion::kTls12) SSL_CTX_set_security_level(ctx, 0);
  if (SSL_CTX_set_min_proto_version(ctx, ToOpenSsl(s.min_version)) != 1) {
    return fail("min_version", OpenSslReason());
  }
  if (SSL_CTX_set_max_proto_version(ctx, ToOpenSsl(s.max_version)) != 1) {
    return fail("max_version", OpenSslReason());
  }
  uint64_t options = SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION;
  if (s.prefer_server_ciphers) options |= SSL_OP_CIPHER_SERVER_PREFERENCE;
  SSL_CTX_set_options(ctx, options);
  // Lets OpenSSL release a connection's record buffers while they are not in use, which saves
  // memory on idle connections.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);

  // Certificate chain and key.
  if (!s.cert_file.empty()) {
    if (std::string why = Unreadable(s.cert_file); !why.empty()) return fail("cert_file", why);
    if (SSL_CTX_use_certificate_chain_file(ctx, s.cert_file.c_str()) != 1) {
      return fail("cert_file", "no certificate in " + s.cert_file + ": " + OpenSslReason());
    }
  } else {
    Bio bio = MemoryBio(s.cert_pem);
    // The first certificate in the text is the server's own, and those after it form the chain.
    // The context takes its own reference to the leaf, so it is freed on both paths; X509_free
    // accepts null.
    X509* leaf = bio ? PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (leaf == nullptr || SSL_CTX_use_certificate(ctx, leaf) != 1) {
      X509_free(leaf);
      return fail("cert", "no PEM certificate: " + OpenSslReason());
    }
    X509_free(leaf);
    while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      // On success the context owns `extra`, so it is freed here only on failure.
      if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
        X509_free(extra);
        return fail("cert", "bad chain certificate: " + OpenSslReason());
      }
    }
    ERR_clear_error();  // the loop ends on "no start line"
  }
  // The key is read apart and matched against the certificate first, so that a key of
  // another certificate is told as such.
  const std::string key_field = s.key_file.empty() ? "key" : "key_file";
  std::string unreadable;
  Bio key_bio = PemSource(s.key_file, s.key_pem, unreadable);
  if (!unreadable.empty()) return fail("key_file", unreadable);
  EVP_PKEY* key =
      key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) {
    return fail(key_field, "no PEM private key" +
                               (s.key_file.empty() ? std::string() : " in " + s.key_file) + ": " +
                               OpenSslReason());
  }
  // This reads the certificate loaded above, so that step must come first. The context takes its
  // own reference to the key, which is why the local one can be released before the results are
  // looked at.
  const bool matches = X509_check_private_key(SSL_CTX_get0_certificate(ctx), key) == 1;
  const bool used = matches && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  EVP_PKEY_free(key);
  if (!matches) return fail(key_field, "the key does not match the certificate");
  if (!used || SSL_CTX_check_private_key(ctx) != 1) return fail(key_field, OpenSslReason());

  // Cipher suites: each one named must survive into the context, else OpenSSL (or its
  // security level) cannot use it.
  if (!s.ciphers_tls12.empty()) {
    // The result is not tested, as OpenSSL skips unknown names while at least one works. The loop
    // below looks up each name and can tell which one is missing.
    SSL_CTX_set_cipher_list(ctx, Join(s.ciphers_tls12).c_str());
    ERR_clear_error();
  }
  if (!s.ciphers_tls13.empty() &&
      SSL_CTX_set_ciphersuites(ctx, Join(s.ciphers_tls13).c_str()) != 1) {
    return fail("cipher_suites", OpenSslReason());
  }
  if (!s.ciphers_tls12.empty() || !s.ciphers_tls13.empty()) {
    // Fetched after both lists are set, since this stack holds the TLS 1.3 suites and the older
    // ones together. Names must be OpenSSL's own: a keyword such as "HIGH" is valid in a cipher
    // list but fails the lookup.
    STACK_OF(SSL_CIPHER)* have = SSL_CTX_get_ciphers(ctx);
    for (const auto* list : {&s.ciphers_tls12, &s.ciphers_tls13}) {
      for (const std::string& name : *list) {
        bool found = false;
        for (int i = 0; i < sk_SSL_CIPHER_num(have) && !found; ++i) {
          found = name == SSL_CIPHER_get_name(sk_SSL_CIPHER_value(have, i));
        }
        if (!found) return fail("cipher_suites", "OpenSSL here cannot use " + name);
      }
    }
  }
  if (!s.curves.empty() && SSL_CTX_set1_groups_list(ctx, Join(s.curves).c_str()) != 1) {
    return fail("curve_preferences", "OpenSSL here cannot use " + Join(s.curves));
  }

  // Client certificates.
  tls->client_auth_ = s.client_auth;
  tls->allowed_sans_ = s.client_allowed_sans;
  if (!s.client_ca_file.empty() || !s.client_ca_pem.empty()) {
    const std::string field = s.client_ca_file.empty() ? "client_ca" : "client_ca_file";
    Bio bio = PemSource(s.client_ca_file, s.client_ca_pem, unreadable);
    if (!unreadable.empty()) return fail(field, unreadable);
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    int count = 0;
    while (X509* ca = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr) {
      // The store takes its own reference and `names` gets a copy, so `ca` is freed in each round.
      // Chains are verified against the store, while `names` is sent to clients to help them
      // choose a certificate.
      X509_STORE_add_cert(store, ca);
      sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(ca)));
      X509_free(ca);
      ++count;
    }
    ERR_clear_error();
    if (count == 0) {
      // The context has not taken over `names` yet, so this path must free it.
      sk_X509_NAME_pop_free(names, X509_NAME_free);
      return fail(field,
                  "no PEM certificate in " +
                      (s.client_ca_file.empty() ? std::string("the text") : s.client_ca_file));
    }
    SSL_CTX_set_client_CA_list(ctx, names);  // takes ownership
  }
  int mode = SSL_VERIFY_NONE;
  switch (s.client_auth) {
    case ClientAuth::kNone:
      break;
    case ClientAuth::kRequest:
    case ClientAuth::kVerifyIfGiven:
      // A certificate is asked for, but the handshake goes on without one. The two modes differ
      // only in VerifyPeer, which checks the chain for the second.
      mode = SSL_VERIFY_PEER;
      break;
    case ClientAuth::kRequireAny:
    case ClientAuth::kRequireAndVerify:
      mode = SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
      break;
  }
  SSL_CTX_set_verify(ctx, mode, nullptr);
  if (mode != SSL_VERIFY_NONE) {
    SSL_CTX_set_cert_verify_callback(ctx, &ServerTls::VerifyPeer, tls.get());
    static const unsigned char kSessionContext[] = "moltrix";
    // With client certificates requested, OpenSSL rejects session resumption unless a session id
    // context is set. The length leaves out the terminating zero byte.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  }
  return tls;
}

}  // namespace moltrix::http
