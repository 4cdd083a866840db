/*
 * Answers a metrics request in a fixed order: register the collector, gather, negotiate, encode.
 * Headers are set last, so a failure at any step can still replace the whole answer. All working
 * state is local to the call, while the options are shared read-only.
 */
#include "http/metrics_handler.h"

#include <strings.h>

#include <string>

#include "http/idle_trim.h"
#include "metrics/expfmt.h"

namespace moltrix::http {

namespace {

// A header sent on several lines is one comma-separated list, as HTTP defines it.
std::string JoinedHeader(const Request& request, std::string_view name) {
  // Two lines "gzip" and "br" become "gzip, br", so a coding on the second line still counts in
  // the negotiation.
  std::string joined;
  for (const Header& h : request.headers) {
    if (h.first.size() != name.size() ||
        strncasecmp(h.first.data(), name.data(), name.size()) != 0) {
      continue;
    }
    if (!joined.empty()) joined += ", ";
    joined += h.second;
  }
  return joined;
}

// The nosniff header keeps browsers from treating error text, which may contain markup, as HTML.
Response FailurePage(const std::string& error_text) {
  Response response =
      TextAnswer(500, "An error has occurred while serving metrics:\n\n" + error_text + "\n");
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

Response ServeMetrics(const MetricsPageOptions& options, const Request& request) {
  metrics::Registry registry;
  std::shared_ptr<metrics::Collector> collector = options.factory ? options.factory() : nullptr;
  if (Status registered = registry.Register(std::move(collector)); !registered.ok()) {
    Response abandoned;
    abandoned.abandon = true;
    abandoned.diagnostic = "http: abandoned the metrics request of " + request.remote_address +
                           ": " + registered.message();
    return abandoned;
  }

  metrics::Registry* process =
      options.process_registry ? options.process_registry : &metrics::DefaultRegistry();
  metrics::Registry* const gatherers[] = {process, &registry};
  metrics::Gathered gathered = metrics::GatherAll(gatherers);
  if (!gathered.ok()) return FailurePage(gathered.ErrorText());

  metrics::NegotiatedFormat format = metrics::NegotiateFormat(request.HeaderValue("Accept"));
  metrics::NegotiatedEncoding coding =
      metrics::NegotiateEncoding(JoinedHeader(request, "Accept-Encoding"));
  Response response;
  // Encoding writes straight into response.body; on failure that response is dropped, so no partly
  // encoded page goes out.
  if (Status encoded =
          metrics::Encode(gathered.families, format.kind, coding.encoding, response.body);
      !encoded.ok()) {
    return FailurePage(encoded.message());
  }
  response.headers.emplace_back("Content-Type", format.content_type);
  if (!coding.content_encoding.empty()) {
    response.headers.emplace_back("Content-Encoding", std::string(coding.content_encoding));
  }
  return response;
}

}  // namespace

Handler MetricsHandler(MetricsPageOptions options) {
  auto shared = std::make_shared<const MetricsPageOptions>(std::move(options));
  return [shared](const Request& request) {
    // Lives until ServeMetrics has returned, so the request's registry and gathered families are
    // already destroyed when the trimmer is told that the request ended.
    IdleTrim trim;
    return ServeMetrics(*shared, request);
  };
}

}  // namespace moltrix::http
