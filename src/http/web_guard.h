// What stands between a client and the routes: TLS, basic authentication, a request
// rate limit and extra response headers, made from WebSettings and replaceable while
// serving (a renewed certificate, a changed user list).
//
// Guard(handler) answers, before `handler` sees a request: 429 when the rate limit is
// spent; 401 with "WWW-Authenticate: Basic" when users are configured and the request
// carries no valid credentials. Every answer gets the extra headers. The server takes
// tls() for each new connection; connections already open keep the context they began
// with.
//
// Thread-safety: all members may be called from any thread at once. Update swaps the
// whole set at once; a request sees either the old set or the new one.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "http/basic_auth.h"
#include "http/request.h"
#include "http/tls_context.h"
#include "http/web_settings.h"

namespace moltrix::http {

class WebGuard : public std::enable_shared_from_this<WebGuard> {
 public:
  // Reads the certificates and keys the settings name. Errors name the settings'
  // source and the field.
  static Result<std::shared_ptr<WebGuard>> Make(const WebSettings& settings);

  // Replaces the settings; on error nothing changes. Serving TLS or plain HTTP is fixed
  // when the guard is made: settings that would switch it are refused.
  Status Update(const WebSettings& settings);

  // Whether connections speak TLS (fixed for the guard's life).
  bool serves_tls() const { return serves_tls_; }

  // The TLS context for a new connection; null when serving plain HTTP.
  std::shared_ptr<ServerTls> tls() const;

  // `handler` behind the guard; the returned handler keeps the guard alive.
  Handler Guard(Handler handler) const;

  // The answer for `request` when it may not reach the routes, else nullopt. Headers
  // to add to every answer are appended to `extra`.
  std::optional<Response> Screen(const Request& request, std::vector<Header>& extra) const;

 private:
  struct Set;
  explicit WebGuard(bool serves_tls) : serves_tls_(serves_tls) {}
  static Result<std::shared_ptr<const Set>> Build(const WebSettings& settings);
  std::shared_ptr<const Set> current() const;

  const bool serves_tls_;
  mutable std::mutex mu_;
  std::shared_ptr<const Set> set_;  // guarded by mu_
};

}  // namespace moltrix::http
