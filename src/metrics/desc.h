// Metric descriptors: a fully-qualified name, a help text and an ordered list of
// variable label names (no constant labels). Descriptors are made once and only read
// afterwards; they are safe to share between threads.
//
// A descriptor whose name or label names are invalid is still constructed; it carries
// its error (error()), which registration and gathering report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace moltrix::metrics {

// Joins namespace, subsystem and name with "_", leaving out an empty namespace or
// subsystem together with its "_".
std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name);

// ASCII letters, digits, "_" and ":", not beginning with a digit, not empty.
bool IsValidMetricName(std::string_view name);
// ASCII letters, digits and "_", not beginning with a digit or with "__", not empty.
bool IsValidLabelName(std::string_view name);

class Desc {
 public:
  Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels);

  Desc(const Desc&) = delete;
  Desc& operator=(const Desc&) = delete;

  const std::string& fq_name() const { return fq_name_; }
  const std::string& help() const { return help_; }
  const std::vector<std::string>& variable_labels() const { return variable_labels_; }

  // Ok, or why the descriptor is invalid (bad metric name, bad or repeated label name).
  const Status& error() const { return error_; }

  // "Desc{fqName: %q, help: %q, constLabels: {}, variableLabels: {a,b}}".
  std::string String() const;

 private:
  const std::string fq_name_;
  const std::string help_;
  const std::vector<std::string> variable_labels_;
  Status error_;
};

}  // namespace moltrix::metrics
