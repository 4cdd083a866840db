// Test helper: runs one collector against the simulator, case by case, from a case file
// tests/fixtures/collectors/NAME.json:
//
//   {"columns": [{"name": "HOST", "type": "VARCHAR"}, ...],      // the view's columns
//    "cases": [{"name": "...",
//               "columns": [...],            // optional, replaces the file's columns
//               "rows": [[...], ...],        // the result rows (null is SQL NULL)
//               "fetch_error_after": N,      // optional: fetching row N+1 fails
//               "query_error": {"code": 259, "message": "..."},  // optional
//               "samples": ["gauge hana_x{a=\"1\",b=\"2\"} 3", ...],  // in order sent
//               "error": "..."}]}            // optional: Scrape's exact error text
//
// A sample is written as its kind, its family name, its labels in the descriptor's
// order and its value in the exposition's number form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "collector/collector.h"
#include "metrics/sinks.h"

namespace moltrix::testing {

// Collects samples as text, in arrival order. Thread-safe.
class RecordingSink final : public metrics::MetricSink {
 public:
  void Send(metrics::Sample sample) override;
  std::vector<std::string> Lines() const;
  std::vector<metrics::Sample> Samples() const;

 private:
  mutable std::mutex mu_;
  std::vector<metrics::Sample> samples_;
};

std::string SampleText(const metrics::Sample& sample);

const collector::Scraper& ScraperNamed(std::string_view name);
std::string_view QueryOf(std::string_view name);

// Runs every case of the collector's case file; reports mismatches as test failures.
void RunCaseFile(std::string_view collector_name);

// The users of every simulator fixture the collector tests write.
inline constexpr const char* kUser = "SYSTEM";
inline constexpr const char* kPassword = "Manager1";

}  // namespace moltrix::testing
