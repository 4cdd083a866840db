// Routing requests by path.
//
// A Router is set up once (Handle, HandleOthers) and only read afterwards; Serve may
// then be called from any number of threads at once.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "http/request.h"

namespace moltrix::http {

// The longest Location a redirect carries; a longer one is answered 414 instead.
inline constexpr size_t kMaxLocationBytes = 64 * 1024;

class Router {
 public:
  // Serves requests whose decoded path is exactly `path`, for every method.
  void Handle(std::string path, Handler handler);
  // Serves every other path.
  void HandleOthers(Handler handler);

  // A path that is not in canonical form ("." or ".." segments, doubled slashes) is
  // answered with 301 and a Location of the cleaned path plus "?" and the query when
  // the request had one (414 and close when that would be over kMaxLocationBytes).
  // Otherwise the matching handler answers; with no handler at
  // all, 404.
  Response Serve(const Request& request) const;

  // Serve as a Handler; the Router must outlive it.
  Handler AsHandler() const;

 private:
  std::map<std::string, Handler, std::less<>> exact_;
  Handler others_;
};

}  // namespace moltrix::http
