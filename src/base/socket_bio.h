// An OpenSSL BIO on a socket that sends with MSG_NOSIGNAL: a write to a peer that has
// gone fails with EPIPE instead of raising SIGPIPE, which would end a process that does
// not handle it (OpenSSL's own socket BIO uses write()). Reads and writes that would
// block (EAGAIN, EINTR) are reported as retries, as for OpenSSL's socket BIO, so the
// socket may be non-blocking.
//
// Thread-safety: the BIO method is made once, thread-safely. The BIO does not own the
// socket: the caller closes it after the BIO (or its SSL) is freed.
#pragma once

#include <openssl/bio.h>

namespace moltrix {

// A new BIO on `fd`, for SSL_set_bio; null when OpenSSL cannot make one.
BIO* NewSocketBio(int fd);

}  // namespace moltrix
