/*
 * Checks metric and label names, joins name parts and renders a descriptor as text. Constructing a
 * Desc runs Validate over the stored strings and keeps the first failure, metric name before label
 * names, so String() works for an invalid descriptor too. The character tests are plain ASCII
 * ranges, independent of the locale.
 */
#include "metrics/desc.h"

#include <algorithm>

#include "base/quote.h"

namespace moltrix::metrics {
namespace {

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

Status Validate(const std::string& fq_name, const std::vector<std::string>& labels) {
  if (!IsValidMetricName(fq_name)) {
    return Status::Error(Quote(fq_name) + " is not a valid metric name");
  }
  for (size_t i = 0; i < labels.size(); ++i) {
    if (!IsValidLabelName(labels[i])) {
      return Status::Error(Quote(labels[i]) + " is not a valid label name for metric " +
                           Quote(fq_name));
    }
    // Searches only the names before i, so a repeat is reported at its second place: {"a", "b",
    // "a"} fails at i = 2.
    if (std::find(labels.begin(), labels.begin() + i, labels[i]) != labels.begin() + i) {
      return Status::Error("duplicate label name " + Quote(labels[i]) + " for metric " +
                           Quote(fq_name));
    }
  }
  return Status::Ok();
}

}  // namespace

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  std::string out;
  out.reserve(ns.size() + subsystem.size() + name.size() + 2);
  // ("", "db", "up") gives "db_up"; an empty name is not skipped, so ("a", "", "") gives "a_".
  for (std::string_view part : {ns, subsystem}) {
    if (part.empty()) continue;
    out.append(part);
    out.push_back('_');
  }
  out.append(name);
  return out;
}

bool IsValidMetricName(std::string_view name) {
  if (name.empty() || IsDigit(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_' || c == ':'; });
}

bool IsValidLabelName(std::string_view name) {
  if (name.empty() || IsDigit(name[0]) || name.starts_with("__")) return false;
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return IsLetter(c) || IsDigit(c) || c == '_'; });
}

// Members are initialised in declaration order; error_ must stay declared after fq_name_ and
// variable_labels_, because Validate reads both.
Desc::Desc(std::string fq_name, std::string help, std::vector<std::string> variable_labels)
    : fq_name_(std::move(fq_name)),
      help_(std::move(help)),
      variable_labels_(std::move(variable_labels)),
      error_(Validate(fq_name_, variable_labels_)) {}

std::string Desc::String() const {
  std::string out = "Desc{fqName: ";
  AppendQuoted(out, fq_name_);
  out += ", help: ";
  AppendQuoted(out, help_);
  out += ", constLabels: {}, variableLabels: {";
  for (size_t i = 0; i < variable_labels_.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += variable_labels_[i];
  }
  out += "}}";
  return out;
}

}  // namespace moltrix::metrics
