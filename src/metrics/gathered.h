// The outcome of a gathering: the families that passed the checks, and every error text.
// A plain value: made by one gathering (Registry::Gather, GatherAll), then read by the
// page writers on the requesting thread.
#pragma once

#include <string>
#include <vector>

#include "metrics/family.h"

namespace moltrix::metrics {

struct Gathered {
  std::vector<Family> families;     // sorted by name, none empty
  std::vector<std::string> errors;  // in the order they arose; empty = success

  bool ok() const { return errors.empty(); }
  // "" without errors; the text alone for one; otherwise "%d error(s) occurred:" followed
  // by "\n* " and each text.
  std::string ErrorText() const;
};

}  // namespace moltrix::metrics
