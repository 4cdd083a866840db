// What the HTTP server hands to a handler and what it takes back.
//
// Request and Response are plain values owned by the connection task that serves
// them. A Handler is shared by every connection and must be safe to call from many
// threads at once; it may block (the server calls it off the threads that serve the
// connections).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace moltrix::http {

using Header = std::pair<std::string, std::string>;

struct Request {
  std::string method;          // as sent, e.g. "GET"
  std::string target;          // the request target as sent
  std::string path;            // the target's path, %XX escapes decoded
  std::string raw_query;       // the text after the first "?", as sent
  bool has_query = false;      // whether the target held a "?"
  std::string remote_address;  // "127.0.0.1:50342" or "[::1]:50342"
  std::vector<Header> headers;

  // The first value of the named header (case-insensitive name), or "" when absent.
  std::string_view HeaderValue(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::vector<Header> headers;  // the server adds Date, Content-Length, Connection
                                // and, when absent, a sniffed Content-Type
  std::string body;
  // Close the connection after this answer.
  bool close = false;
  // Close the connection without sending anything (a request that cannot be served
  // at all). Status, headers and body are then ignored; `diagnostic`, when not empty,
  // goes to the server's diagnostics as one line (without a line feed).
  bool abandon = false;
  std::string diagnostic;
};

using Handler = std::function<Response(const Request&)>;

// An answer with `body` as UTF-8 plain text; more headers may follow.
Response TextAnswer(int status, std::string body);

// The server's own answer to a request it will not serve: `text` as a plain-text body
// ("414 Request URI Too Long"), and the connection closes after it.
Response ErrorAnswer(int status, std::string_view text);
inline constexpr std::string_view kUriTooLongText = "414 Request URI Too Long";

}  // namespace moltrix::http
