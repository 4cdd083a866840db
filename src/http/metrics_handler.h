// The metrics page.
//
// Each request gets a fresh registry holding a fresh collector from the factory
// (the request's Exporter). Registration refused: the request is abandoned (the
// connection closes without an answer) with a diagnostic line naming the client and the
// error, which the server writes to its diagnostics. Otherwise the process registry and the
// request's registry are gathered and merged; any gathering error gives status 500 with "An error
// has occurred while serving metrics:\n\n" + error text + "\n" as text/plain; else status 200 with
// the families in the format and coding negotiated from the Accept and Accept-Encoding headers,
// encoded whole in memory.
//
// Thread-safety: the handler may serve any number of requests at once; the factory
// must allow that too. Nothing is shared between requests but
// the process registry.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "http/request.h"
#include "metrics/registry.h"
#include "metrics/sinks.h"

namespace moltrix::http {

using CollectorFactory = std::function<std::shared_ptr<metrics::Collector>()>;

struct MetricsPageOptions {
  CollectorFactory factory;
  // Gathered first, before the request's registry; null: metrics::DefaultRegistry().
  metrics::Registry* process_registry = nullptr;
};

Handler MetricsHandler(MetricsPageOptions options);

}  // namespace moltrix::http
