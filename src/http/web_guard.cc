/*
 * Gathers all that a request is checked against into one Set and publishes it by swapping a shared
 * pointer under a mutex. Each request copies that pointer once and works from its copy, so an
 * update in mid-request neither changes its rules nor frees what it is using. A token is taken
 * first, then the password is verified, and the handler runs only when both let the request
 * through.
 */
#include "http/web_guard.h"

namespace moltrix::http {

// A token bucket: `burst` tokens at most, one more every `interval`.
class TokenBucket {
 public:
  explicit TokenBucket(const RateLimit& limit) : limit_(limit), tokens_(limit.burst) {}

  // Refills on demand from the time since the last call, so no timer is needed. With a burst of 2
  // and an interval of 1 s, two requests at once pass and a third is refused; half a second later
  // the bucket holds 0.5 and still refuses, and after another half second it holds 1 and passes. A
  // positive interval with a burst of zero refuses every request.
  bool Take() {
    if (limit_.interval.count() <= 0) return true;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(mu_);
    if (started_) {
      const double gained = std::chrono::duration<double>(now - last_).count() /
                            std::chrono::duration<double>(limit_.interval).count();
      tokens_ = std::min(static_cast<double>(limit_.burst), tokens_ + gained);
    }
    started_ = true;
    last_ = now;
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  const RateLimit limit_;
  std::mutex mu_;
  double tokens_;  // guarded by mu_
  bool started_ = false;
  std::chrono::steady_clock::time_point last_;
};

struct WebGuard::Set {
  std::shared_ptr<ServerTls> tls;
  std::unique_ptr<PasswordCheck> users;
  std::vector<Header> headers;
  std::unique_ptr<TokenBucket> limiter;
};

Result<std::shared_ptr<const WebGuard::Set>> WebGuard::Build(const WebSettings& settings) {
  auto set = std::make_shared<Set>();
  if (settings.tls) {
    Result<std::shared_ptr<ServerTls>> tls = ServerTls::Make(*settings.tls, settings.source);
    if (!tls.ok()) return tls.status();
    set->tls = std::move(tls.value());
  }
  set->users = std::make_unique<PasswordCheck>(settings.users);
  set->headers = settings.headers;
  // A new bucket starts full, so an update forgets how much of the burst was spent.
  set->limiter = std::make_unique<TokenBucket>(settings.rate_limit);
  return std::shared_ptr<const Set>(std::move(set));
}

Result<std::shared_ptr<WebGuard>> WebGuard::Make(const WebSettings& settings) {
  Result<std::shared_ptr<const Set>> set = Build(settings);
  if (!set.ok()) return set.status();
  std::shared_ptr<WebGuard> guard(new WebGuard(settings.tls.has_value()));
  guard->set_ = std::move(set.value());
  return guard;
}

Status WebGuard::Update(const WebSettings& settings) {
  if (settings.tls.has_value() != serves_tls_) {
    return Status::Error(settings.source +
                         ": tls_server_config: " + (serves_tls_ ? "removing it" : "adding it") +
                         " would switch between HTTPS and plain HTTP, which needs a restart");
  }
  // Built before the lock is taken, so requests are not held up while certificates are read.
  Result<std::shared_ptr<const Set>> set = Build(settings);
  if (!set.ok()) return set.status();
  std::lock_guard<std::mutex> lock(mu_);
  set_ = std::move(set.value());
  return Status::Ok();
}

std::shared_ptr<const WebGuard::Set> WebGuard::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return set_;
}

std::shared_ptr<ServerTls> WebGuard::tls() const { return current()->tls; }

std::optional<Response> WebGuard::Screen(const Request& request, std::vector<Header>& extra) const {
  std::shared_ptr<const Set> set = current();
  // Added before the checks so that 429 and 401 answers carry them too.
  extra.insert(extra.end(), set->headers.begin(), set->headers.end());
  if (!set->limiter->Take()) return TextAnswer(429, "429 Too Many Requests\n");
  if (set->users->empty()) return std::nullopt;
  std::optional<Credentials> given = ParseBasicAuthorization(request.HeaderValue("Authorization"));
  if (given && set->users->Verify(given->user, given->password)) return std::nullopt;
  Response r = TextAnswer(401, "401 Unauthorized\n");
  r.headers.insert(r.headers.begin(), Header("WWW-Authenticate", "Basic"));
  return r;
}

Handler WebGuard::Guard(Handler handler) const {
  return [self = shared_from_this(), handler = std::move(handler)](const Request& request) {
    std::vector<Header> extra;
    std::optional<Response> refused = self->Screen(request, extra);
    Response response = refused ? std::move(*refused) : handler(request);
    response.headers.insert(response.headers.end(), extra.begin(), extra.end());
    return response;
  };
}

}  // namespace moltrix::http
