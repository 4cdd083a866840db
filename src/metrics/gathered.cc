/*
 * Returns a lone error bare, and puts a count line and one bullet per error around several.
 */
#include "metrics/gathered.h"

namespace moltrix::metrics {

std::string Gathered::ErrorText() const {
  if (errors.empty()) return "";
  if (errors.size() == 1) return errors[0];
  std::string out = std::to_string(errors.size()) + " error(s) occurred:";
  for (const auto& e : errors) {
    out += "\n* ";
    out += e;
  }
  return out;
}

}  // namespace moltrix::metrics
