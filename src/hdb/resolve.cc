/*
 * Resolves a host by sharing lookups between callers. Lookup first tries the host as a numeric
 * address on its own thread; failing that, it joins the Job in State::running for the same host
 * and service, or starts a detached thread for a new one when a slot is free. The thread publishes
 * its answer under State::mu, removes the job from the map and wakes the waiters. The map
 * therefore serves both to find duplicates and to count busy helpers.
 */
#include "hdb/resolve.h"

#include <sys/socket.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <thread>

namespace moltrix::hdb {
namespace {

using Clock = std::chrono::steady_clock;

// One name-service query on a helper thread, shared by every caller waiting for it.
struct Job {
  bool done = false;  // the fields below are set once, under State::mu
  int gai = 0;
  int sys_errno = 0;
  std::shared_ptr<const AddressList> list;
};

Status LookupError(const std::string& host, const std::string& reason) {
  return Status::Error("dial tcp: lookup " + host + ": " + reason);
}

std::string GaiReason(int gai, int sys_errno) {
  if (gai == EAI_NONAME || gai == EAI_NODATA) return "no such host";
  if (gai == EAI_SYSTEM && sys_errno != 0) return std::strerror(sys_errno);
  return ::gai_strerror(gai);
}

}  // namespace

AddressList::~AddressList() {
  if (list_ != nullptr) ::freeaddrinfo(list_);
}

struct Resolver::State {
  // Raises a limit below 1 to 1; with no slots at all, a name lookup could never start.
  State(LookupFunction f, int max) : lookup(std::move(f)), max_in_flight(max < 1 ? 1 : max) {}
  const LookupFunction lookup;
  const std::size_t max_in_flight;
  std::mutex mu;
  std::condition_variable finished;                     // a job is done: result or free slot
  std::map<std::string, std::shared_ptr<Job>> running;  // by host and service; guarded by mu
};

Resolver::Resolver(LookupFunction lookup, int max_in_flight)
    : state_(std::make_shared<State>(std::move(lookup), max_in_flight)) {}

Resolver::~Resolver() = default;

Resolver& Resolver::System() {
  static Resolver resolver([](const char* host, const char* service, const addrinfo& hints,
                              addrinfo** out) { return ::getaddrinfo(host, service, &hints, out); },
                           4);
  return resolver;
}

Result<std::shared_ptr<const AddressList>> Resolver::Lookup(const std::string& host,
                                                            const std::string& service,
                                                            Clock::time_point deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;

  // The local machine and numeric addresses need no name service: answered here.
  {
    addrinfo numeric = hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    int gai =
        ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &numeric, &list);
    if (gai == 0) return std::make_shared<const AddressList>(list);
    // EAI_NONAME here just means that the host is not a numeric address, so the name service is
    // asked next. Other failures, and any failure for the empty host, are final.
    if (host.empty() || gai != EAI_NONAME) return LookupError(host, GaiReason(gai, errno));
  }

  State& st = *state_;
  // The zero byte keeps the pair unambiguous: hosts "a" and "a1" with services "12" and "2" would
  // otherwise both give "a12".
  const std::string key = host + '\0' + service;
  auto wait = [&](std::unique_lock<std::mutex>& lock) {
    if (deadline == Clock::time_point::max()) {
      st.finished.wait(lock);
      return true;
    }
    return st.finished.wait_until(lock, deadline) == std::cv_status::no_timeout;
  };

  std::unique_lock<std::mutex> lock(st.mu);
  std::shared_ptr<Job> job;
  // Every wake-up checks the map again, since by then another caller may have started a lookup for
  // this key, or taken the slot that came free.
  while (job == nullptr) {
    if (auto it = st.running.find(key); it != st.running.end()) {
      job = it->second;
      break;
    }
    if (st.running.size() < st.max_in_flight) {
      job = std::make_shared<Job>();
      st.running.emplace(key, job);
      try {
        // Captures copies and the shared state, with no reference to the caller or the Resolver,
        // because the thread may outlive both.
        std::thread([state = state_, key, job, host, service, hints] {
          addrinfo* list = nullptr;
          int gai = state->lookup(host.c_str(), service.c_str(), hints, &list);
          // Read right after the lookup, on the same thread: errno is per thread and later calls
          // may overwrite it.
          const int sys_errno = gai == EAI_SYSTEM ? errno : 0;
          auto answer = gai == 0 ? std::make_shared<const AddressList>(list) : nullptr;
          {
            std::lock_guard<std::mutex> guard(state->mu);
            job->gai = gai;
            job->sys_errno = sys_errno;
            job->list = std::move(answer);
            job->done = true;
            // Removing the job as it completes means answers are not cached: callers already
            // holding it read the result, while a later caller starts a new lookup.
            if (auto it = state->running.find(key); it != state->running.end() && it->second == job)
              state->running.erase(it);
          }
          state->finished.notify_all();
        }).detach();
      } catch (const std::exception& e) {
        // Without this, the entry would hold its slot forever and later callers would wait for a
        // job that no thread will finish. The mutex has been held since the insertion, so no other
        // caller has joined it.
        st.running.erase(key);
        return LookupError(host, std::string("cannot start the lookup: ") + e.what());
      }
      break;
    }
    if (!wait(lock)) return LookupError(host, "i/o timeout");
  }
  while (!job->done) {
    // Checks done again after a timeout, so an answer that arrived just at the deadline is still
    // returned.
    if (!wait(lock) && !job->done) return LookupError(host, "i/o timeout");
  }
  if (job->gai != 0) return LookupError(host, GaiReason(job->gai, job->sys_errno));
  return job->list;
}

}  // namespace moltrix::hdb
