#include "metrics/compress.h"

#include <zlib.h>
#include <zstd.h>

#include <mutex>
#include <vector>

namespace moltrix::metrics {

struct GzipCompressor::State {
  z_stream z{};
  bool ok = false;
  State() {
    // 15 window bits plus 16: a gzip header and trailer around the deflate stream.
    ok =
        deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~State() {
    if (ok) deflateEnd(&z);
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

namespace {

// Idle deflate states; bounded so that a burst of parallel answers does not keep its
// memory (about 256 KiB each) for ever.
constexpr size_t kPoolMax = 16;

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<GzipCompressor::State>> idle;  // guarded by mu
};

Pool& GzipPool() {
  static Pool* const pool = new Pool();
  return *pool;
}

}  // namespace

size_t GzipPoolSize() {
  Pool& pool = GzipPool();
  std::lock_guard lock(pool.mu);
  return pool.idle.size();
}

GzipCompressor::GzipCompressor(std::string& target) : target_(target) {
  Pool& pool = GzipPool();
  {
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      state_ = std::move(pool.idle.back());
      pool.idle.pop_back();
    }
  }
  if (state_ == nullptr) state_ = std::make_unique<State>();
  if (!state_->ok) status_ = Status::Error("gzip: cannot set up the compressor");
}

GzipCompressor::~GzipCompressor() {
  if (state_ == nullptr || !state_->ok || deflateReset(&state_->z) != Z_OK) return;
  Pool& pool = GzipPool();
  std::lock_guard lock(pool.mu);
  if (pool.idle.size() < kPoolMax) pool.idle.push_back(std::move(state_));
}

void GzipCompressor::Run(const char* data, size_t size, bool finish) {
  if (!status_.ok()) return;
  z_stream& z = state_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
  z.avail_in = static_cast<uInt>(size);
  while (true) {
    const size_t room = deflateBound(&z, z.avail_in) + 64;
    const size_t at = target_.size();
    target_.resize(at + room);
    z.next_out = reinterpret_cast<Bytef*>(target_.data() + at);
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
    target_.resize(at + room - z.avail_out);
    if (rc == Z_STREAM_END) return;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      status_ =
          Status::Error(std::string("gzip: ") + (z.msg != nullptr ? z.msg : "deflate failed"));
      return;
    }
    if (!finish && z.avail_in == 0) return;
  }
}

void GzipCompressor::Take(std::string& buf) {
  // zlib counts input in 32 bits; hand over very large buffers in pieces.
  constexpr size_t kPiece = size_t{1} << 30;
  for (size_t off = 0; off < buf.size(); off += kPiece) {
    Run(buf.data() + off, std::min(kPiece, buf.size() - off), false);
  }
  buf.clear();
}

Status GzipCompressor::Finish() {
  Run(nullptr, 0, true);
  return status_;
}

ZstdCompressor::ZstdCompressor(std::string& target) : target_(target), ctx_(ZSTD_createCCtx()) {
  if (ctx_ == nullptr || ZSTD_isError(ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(ctx_),
                                                             ZSTD_c_compressionLevel, 1))) {
    status_ = Status::Error("zstd: cannot set up the compressor");
  }
}

ZstdCompressor::~ZstdCompressor() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(ctx_)); }

void ZstdCompressor::Run(const char* data, size_t size, bool finish) {
  if (!status_.ok()) return;
  auto* cctx = static_cast<ZSTD_CCtx*>(ctx_);
  ZSTD_inBuffer in{data, size, 0};
  while (true) {
    const size_t room = ZSTD_compressBound(in.size - in.pos) + ZSTD_CStreamOutSize();
    const size_t at = target_.size();
    target_.resize(at + room);
    ZSTD_outBuffer out{target_.data() + at, room, 0};
    const size_t rc = ZSTD_compressStream2(cctx, &out, &in, finish ? ZSTD_e_end : ZSTD_e_continue);
    target_.resize(at + out.pos);
    if (ZSTD_isError(rc)) {
      status_ = Status::Error(std::string("zstd: ") + ZSTD_getErrorName(rc));
      return;
    }
    if (finish ? rc == 0 : in.pos == in.size) return;
  }
}

void ZstdCompressor::Take(std::string& buf) {
  Run(buf.data(), buf.size(), false);
  buf.clear();
}

Status ZstdCompressor::Finish() {
  Run(nullptr, 0, true);
  return status_;
}

}  // namespace moltrix::metrics
