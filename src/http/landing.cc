/*
 * Builds a fixed HTML page and a handler that serves it; copies of the handler share one immutable
 * string, and each answer copies it into its body.
 */
#include "http/landing.h"

#include <memory>

namespace moltrix::http {

std::string LandingPage() {
  return "<html>\n"
         "<head><title>moltrix</title></head>\n"
         "<body>\n"
         "<h1>moltrix</h1>\n"
         "<p><a href='/metrics'>Metrics</a></p>\n"
         "</body>\n"
         "</html>\n";
}

Handler LandingHandler(std::string page) {
  auto shared = std::make_shared<const std::string>(std::move(page));
  return [shared](const Request&) {
    Response response;
    response.body = *shared;
    return response;
  };
}

}  // namespace moltrix::http
