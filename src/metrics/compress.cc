#include "metrics/compress.h"

#include <libdeflate.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "metrics/task_pool.h"

namespace moltrix::metrics {

struct GzipCompressor::State {
  z_stream z{};
  bool ok = false;
  // -15 window bits: a bare deflate stream (one piece of a parallel answer), no gzip
  // header or trailer.
  State() {
    ok = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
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

// The bare deflate states of the parallel workers.
Pool& RawPool() {
  static Pool* const pool = new Pool();
  return *pool;
}

std::unique_ptr<GzipCompressor::State> TakeState() {
  Pool& pool = RawPool();
  {
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      auto state = std::move(pool.idle.back());
      pool.idle.pop_back();
      return state;
    }
  }
  return std::make_unique<GzipCompressor::State>();
}

void GiveBack(std::unique_ptr<GzipCompressor::State> state) {
  if (state == nullptr || !state->ok || deflateReset(&state->z) != Z_OK) return;
  Pool& pool = RawPool();
  std::lock_guard lock(pool.mu);
  if (pool.idle.size() < kPoolMax) pool.idle.push_back(std::move(state));
}

// Whole-buffer gzip compressors at the default level (about 600 KiB each), for answers
// that reach the compressor in one piece; a few are kept between answers.
constexpr int kDefaultLevel = 6;
constexpr size_t kWholePoolMax = 4;

struct WholePool {
  std::mutex mu;
  std::vector<libdeflate_compressor*> idle;  // guarded by mu
};

WholePool& Whole() {
  static WholePool* const pool = new WholePool();
  return *pool;
}

libdeflate_compressor* TakeWhole() {
  {
    WholePool& pool = Whole();
    std::lock_guard lock(pool.mu);
    if (!pool.idle.empty()) {
      libdeflate_compressor* c = pool.idle.back();
      pool.idle.pop_back();
      return c;
    }
  }
  return libdeflate_alloc_compressor(kDefaultLevel);
}

void GiveBackWhole(libdeflate_compressor* c) {
  if (c == nullptr) return;
  {
    WholePool& pool = Whole();
    std::lock_guard lock(pool.mu);
    if (pool.idle.size() < kWholePoolMax) {
      pool.idle.push_back(c);
      return;
    }
  }
  libdeflate_free_compressor(c);
}

// zlib counts input in 32 bits; very large buffers go in pieces.
constexpr size_t kPiece = size_t{1} << 30;
// The window a piece is primed with: the text just before it.
constexpr size_t kWindow = 32 * 1024;
constexpr size_t kMaxWorkers = 8;
constexpr unsigned kZstdWorkers = 4;
constexpr size_t kSmallestPiece = 32 * 1024;
constexpr size_t kLargestPiece = 256 * 1024;
// Answers up to this size are deflated whole on the answering thread: that is faster
// than spreading them over workers.
constexpr size_t kWholeAnswer = 1024 * 1024;

void PutLe32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

// One piece of a parallel answer: its text, the text before it (the window it is primed
// with), and its compressed form once a worker has made it.
struct ParallelJob {
  std::string in;
  std::string window;
  std::string out;
  uint32_t crc = 0;
  bool last = false;
  bool done = false;  // guarded by Parallel::mu
  std::string error;  // "" = deflated
};

struct GzipCompressor::Parallel {
  std::string& target;
  std::mutex mu;
  std::condition_variable work;                   // a piece waits, or the workers may stop
  std::condition_variable done;                   // a piece is deflated
  std::deque<std::unique_ptr<ParallelJob>> jobs;  // in text order; guarded by mu
  uint64_t first = 0;                             // the number of the front job
  uint64_t next = 0;  // the number of the first job no worker has claimed
  bool stop = false;
  TaskGroup workers{PoolKind::kHelpers};  // pooled threads running Work()
  size_t started = 0;
  size_t max_workers =
      std::clamp<size_t>(std::thread::hardware_concurrency(), size_t{1}, kMaxWorkers);
  size_t pieces = 0;
  std::vector<std::string> spare;                    // emptied text buffers, for reuse
  std::unique_ptr<GzipCompressor::State> own_state;  // for pieces deflated by the caller
  std::string window;                                // the last kWindow bytes handed in
  uint32_t crc = 0;
  uint64_t total = 0;
  std::string error;

  explicit Parallel(std::string& t) : target(t) {
    // The gzip header zlib writes at the default level: no name, no time, Unix.
    static constexpr unsigned char kHeader[10] = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3};
    target.append(reinterpret_cast<const char*>(kHeader), sizeof kHeader);
  }

  ~Parallel() {
    Stop();
    GiveBack(std::move(own_state));
  }
  Parallel(const Parallel&) = delete;
  Parallel& operator=(const Parallel&) = delete;

  void Stop() {
    {
      std::lock_guard lock(mu);
      stop = true;
    }
    work.notify_all();
    workers.Wait();
  }

  static void Deflate(ParallelJob& job, z_stream& z) {
    job.crc = static_cast<uint32_t>(
        crc32_z(0, reinterpret_cast<const Bytef*>(job.in.data()), job.in.size()));
    if (deflateReset(&z) != Z_OK ||
        (!job.window.empty() &&
         deflateSetDictionary(&z, reinterpret_cast<const Bytef*>(job.window.data()),
                              static_cast<uInt>(job.window.size())) != Z_OK)) {
      job.error = "gzip: cannot prime the compressor";
      return;
    }
    job.out.clear();
    size_t off = 0;
    do {
      const size_t size = std::min(kPiece, job.in.size() - off);
      const bool end = off + size == job.in.size();
      const int flush = !end ? Z_NO_FLUSH : job.last ? Z_FINISH : Z_SYNC_FLUSH;
      z.next_in = reinterpret_cast<Bytef*>(job.in.data() + off);
      z.avail_in = static_cast<uInt>(size);
      while (true) {
        const size_t room = deflateBound(&z, z.avail_in) + 64;
        const size_t at = job.out.size();
        job.out.resize(at + room);
        z.next_out = reinterpret_cast<Bytef*>(job.out.data() + at);
        z.avail_out = static_cast<uInt>(room);
        const int rc = deflate(&z, flush);
        job.out.resize(at + room - z.avail_out);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
          job.error = std::string("gzip: ") + (z.msg != nullptr ? z.msg : "deflate failed");
          return;
        }
        // Done with this piece once all input is in and deflate had room to spare.
        if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
      }
      off += size;
    } while (off < job.in.size());
  }

  static void DeflateWithState(ParallelJob& job, std::unique_ptr<GzipCompressor::State>& st) {
    if (st == nullptr) st = TakeState();
    if (!st->ok) {
      job.error = "gzip: cannot set up the compressor";
      return;
    }
    Deflate(job, st->z);
  }

  void Work() {
    std::unique_ptr<GzipCompressor::State> st;
    std::unique_lock lock(mu);
    while (true) {
      work.wait(lock, [&] { return stop || next < first + jobs.size(); });
      if (next == first + jobs.size()) break;  // stopping, nothing left to claim
      ParallelJob& job = *jobs[next - first];
      ++next;
      lock.unlock();
      DeflateWithState(job, st);
      lock.lock();
      job.done = true;
      done.notify_one();
    }
    lock.unlock();
    GiveBack(std::move(st));
  }

  // Takes the bytes of `in` as the next piece and leaves a spare buffer in it.
  void Submit(std::string& in, bool last) {
    auto job = std::make_unique<ParallelJob>();
    job->last = last;
    // Priming costs about as much as deflating the window itself: a small piece gets
    // only the end of the text before it.
    const size_t prime = std::min(window.size(), std::max(in.size() / 4, kWindow / 8));
    job->window.assign(window, window.size() - prime, prime);
    if (in.size() >= kWindow) {
      window.assign(in, in.size() - kWindow, kWindow);
    } else {
      window += in;
      if (window.size() > kWindow) window.erase(0, window.size() - kWindow);
    }
    total += in.size();
    ++pieces;
    job->in.swap(in);
    in.clear();
    if (!spare.empty()) {
      in.swap(spare.back());
      spare.pop_back();
    }
    size_t unclaimed;
    {
      std::lock_guard lock(mu);
      jobs.push_back(std::move(job));
      unclaimed = first + jobs.size() - next;
    }
    work.notify_one();
    // Workers are started as the pieces come, up to a few.
    if (unclaimed > 0 && started < max_workers) {
      if (workers.Start([this] { Work(); }).empty()) {
        ++started;
      } else {
        max_workers = started;
      }
    }
    if (started == 0) {  // no thread to be had: deflate it here
      ParallelJob* todo = nullptr;
      {
        std::lock_guard lock(mu);
        todo = jobs[next - first].get();
        ++next;
      }
      DeflateWithState(*todo, own_state);
      std::lock_guard lock(mu);
      todo->done = true;
    }
    // Keep a bounded number of pieces in flight.
    Collect(4 * std::max<size_t>(started, 1));
  }

  // Joins finished pieces at the front to the target; waits while more than `keep`
  // pieces are outstanding.
  void Collect(size_t keep) {
    std::unique_lock lock(mu);
    while (!jobs.empty()) {
      if (!jobs.front()->done) {
        if (jobs.size() <= keep) return;
        if (next < first + jobs.size()) {
          // Rather than wait, deflate a piece no worker has taken yet.
          ParallelJob& mine = *jobs[next - first];
          ++next;
          lock.unlock();
          DeflateWithState(mine, own_state);
          lock.lock();
          mine.done = true;
          continue;
        }
        done.wait(lock, [&] { return jobs.front()->done; });
      }
      std::unique_ptr<ParallelJob> job = std::move(jobs.front());
      jobs.pop_front();
      ++first;
      lock.unlock();
      if (error.empty() && !job->error.empty()) error = job->error;
      if (error.empty()) {
        target += job->out;
        crc = static_cast<uint32_t>(
            crc32_combine(crc, job->crc, static_cast<z_off_t>(job->in.size())));
      }
      job->in.clear();
      if (spare.size() < 4) spare.push_back(std::move(job->in));
      lock.lock();
    }
  }

  void Finish() {
    Collect(0);
    Stop();
    PutLe32(target, crc);
    PutLe32(target, static_cast<uint32_t>(total & 0xFFFFFFFFu));
  }
};

size_t GzipPoolSize() {
  WholePool& pool = Whole();
  std::lock_guard lock(pool.mu);
  return pool.idle.size();
}

GzipCompressor::GzipCompressor(std::string& target) : target_(target) {}

GzipCompressor::~GzipCompressor() { parallel_.reset(); }

void GzipCompressor::Take(std::string& buf) {
  if (!status_.ok() || buf.empty()) {
    buf.clear();
    return;
  }
  // The latest piece is held back, so that the last one is known when it is handed on.
  if (!held_.empty()) {
    if (parallel_ == nullptr) {
      parallel_ = std::make_unique<Parallel>(target_);
      // The first piece may be large (see FlushAt): it goes out in pieces of the usual
      // size, so that the workers share it.
      if (held_.size() > kLargestPiece) {
        std::string part;
        for (size_t off = 0; off < held_.size(); off += kLargestPiece) {
          part.assign(held_, off, kLargestPiece);
          parallel_->Submit(part, false);
        }
        held_.clear();
      }
    }
    if (!held_.empty()) parallel_->Submit(held_, false);
  }
  held_.swap(buf);
  if (buf.capacity() < held_.capacity()) buf.reserve(held_.capacity());
}

size_t GzipCompressor::FlushAt(size_t) {
  // An answer up to kWholeAnswer bytes comes in one piece and is deflated at once on
  // this thread. A larger one goes to workers side by side: small pieces first, so that
  // they all get work soon; then larger ones, which cost less in hand-overs and priming.
  if (parallel_ == nullptr && held_.empty()) return kWholeAnswer;
  const size_t n = parallel_ == nullptr ? 0 : parallel_->pieces;
  return std::min(kLargestPiece, kSmallestPiece << std::min<size_t>(n / 4, 3));
}

Status GzipCompressor::Finish() {
  if (parallel_ != nullptr) {
    parallel_->Submit(held_, true);
    parallel_->Finish();
    if (status_.ok() && !parallel_->error.empty()) status_ = Status::Error(parallel_->error);
    parallel_.reset();
    return status_;
  }
  // One piece: one whole-buffer gzip member, made here.
  libdeflate_compressor* c = TakeWhole();
  if (c == nullptr) {
    status_ = Status::Error("gzip: cannot set up the compressor");
    return status_;
  }
  const size_t at = target_.size();
  target_.resize(at + libdeflate_gzip_compress_bound(c, held_.size()));
  const size_t n = libdeflate_gzip_compress(c, held_.data(), held_.size(), target_.data() + at,
                                            target_.size() - at);
  GiveBackWhole(c);
  target_.resize(at + n);
  held_.clear();
  if (n == 0) status_ = Status::Error("gzip: deflate failed");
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
  if (!status_.ok() || buf.empty()) {
    buf.clear();
    return;
  }
  // The first piece is held back: an answer of one piece is compressed here alone, a
  // larger one by a few worker threads of the context (joined when it is freed).
  if (!started_) {
    if (held_.empty()) {
      held_.swap(buf);
      if (buf.capacity() < held_.capacity()) buf.reserve(held_.capacity());
      return;
    }
    started_ = true;
    const int workers =
        static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kZstdWorkers));
    // Without thread support in the library the frame is made on this thread alone.
    ZSTD_CCtx_setParameter(static_cast<ZSTD_CCtx*>(ctx_), ZSTD_c_nbWorkers, workers);
    Run(held_.data(), held_.size(), false);
    held_.clear();
    held_.shrink_to_fit();
  }
  Run(buf.data(), buf.size(), false);
  buf.clear();
}

Status ZstdCompressor::Finish() {
  if (!held_.empty()) {
    Run(held_.data(), held_.size(), false);
    held_.clear();
  }
  Run(nullptr, 0, true);
  return status_;
}

}  // namespace moltrix::metrics
