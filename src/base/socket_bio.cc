/*
 * Supplies OpenSSL with read, write and control callbacks over a plain descriptor. NewSocketBio
 * stores the descriptor in the BIO's data pointer, and the callbacks take it back out with
 * SocketOf.
 */
#include "base/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

namespace moltrix {
namespace {

int SocketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio))); }

// Must run straight after the system call, while errno is still its own. A return of 0, the peer's
// end of stream, is no retry.
bool Retry(ssize_t n) {
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

int Write(BIO* bio, const char* data, int size) {
  // A flag left from an earlier call would make a hard failure look like a retry.
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::send(SocketOf(bio), data, static_cast<size_t>(size), MSG_NOSIGNAL);
  if (Retry(n)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int Read(BIO* bio, char* data, int size) {
  BIO_clear_retry_flags(bio);
  const ssize_t n = ::recv(SocketOf(bio), data, static_cast<size_t>(size), 0);
  if (Retry(n)) BIO_set_retry_read(bio);
  return static_cast<int>(n);
}

// Nothing is buffered here, so a flush succeeds at once; OpenSSL's handshake fails if it does not.
long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int Create(BIO* bio) {
  // OpenSSL refuses reads and writes on a BIO not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* SocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "moltrix socket");
    if (m != nullptr) {
      BIO_meth_set_write(m, Write);
      BIO_meth_set_read(m, Read);
      BIO_meth_set_ctrl(m, Control);
      BIO_meth_set_create(m, Create);
    }
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
  const BIO_METHOD* method = SocketMethod();
  if (method == nullptr) return nullptr;
  BIO* bio = BIO_new(method);
  if (bio != nullptr) BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  return bio;
}

}  // namespace moltrix
