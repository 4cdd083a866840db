// Feeds arbitrary bytes to the connection code as if a client had sent them: it must
// answer or close, never crash, and every answer must be a well-formed HTTP/1.1 reply.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/http/memory_stream.h"
#include "http/clean_path.h"
#include "http/connection.h"
#include "http/landing.h"
#include "http/router.h"

namespace {

const moltrix::http::Router& TheRouter() {
  static const moltrix::http::Router* router = [] {
    auto* r = new moltrix::http::Router;
    r->Handle("/metrics", [](const moltrix::http::Request& request) {
      moltrix::http::Response response;
      response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
      response.body = "path " + request.path + "\n";
      return response;
    });
    r->HandleOthers(moltrix::http::LandingHandler(moltrix::http::LandingPage()));
    return r;
  }();
  return *router;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  static const moltrix::http::Handler handler = TheRouter().AsHandler();
  std::string output = moltrix::http::fuzzing::ServeFromMemory(input, handler);
  if (!output.empty() && output.rfind("HTTP/1.1 ", 0) != 0) std::abort();

  // Cleaning is idempotent and always yields a rooted path.
  std::string once = moltrix::http::CleanPath(input);
  if (once.empty() || once[0] != '/') std::abort();
  if (moltrix::http::CleanPath(once) != once) std::abort();
  return 0;
}
