// The landing page served on every path but the metrics page.
//
// Thread-safe: the handler only reads the page it was made with.
#pragma once

#include <string>

#include "http/request.h"

namespace moltrix::http {

// The page's bytes: a title and a link to /metrics.
std::string LandingPage();

// A handler answering 200 with `page`, written in one piece. It sets no Content-Type:
// the server labels the page by its content (text/html; charset=utf-8).
Handler LandingHandler(std::string page);

}  // namespace moltrix::http
