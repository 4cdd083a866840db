// Registries: a set of collectors, registered after a consistency check of what they
// describe, gathered into the sorted family model with the per-sample checks.
//
// Register(c) runs c->Describe on the calling thread, keeping each distinct
// descriptor once, and returns once Describe has returned. It refuses
// the collector when a descriptor is invalid ("descriptor %s is invalid: %w"), when two of its
// descriptors share a name but differ in help or label names ("descriptors reported by collector
// have inconsistent label names or help strings for the same fully-qualified name,
// offender is %s"), or when it clashes with an earlier registered collector. A
// collector that describes nothing is accepted unchecked.
//
// Gather() runs every collector's Collect, on the calling thread when there is one
// collector and on pooled threads side by side when there are several, and returns once
// every Collect has returned; no task of a gathering runs on after Gather has returned.
// Each sample goes into the gathering's checks on the thread that sends it (one sender
// at a time), so a collector's Send never waits for a reader. Each sample passes the
// checks (valid descriptor, same help and kind as its family, valid label values, no
// duplicate series); a refused sample is left out and its error kept, in the order the
// samples arrived. Nothing of a gathering is shared with another.
//
// Thread-safety: Register and Gather may be called from any thread. Gather holds the
// registry's read lock, so concurrent gatherings of one registry (the default registry)
// run side by side; Register takes the write lock only for its final check and insert.
// The registry shares ownership of its collectors; it must outlive its gatherings.
#pragma once

#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/status.h"
#include "metrics/gathered.h"
#include "metrics/sinks.h"

namespace moltrix::metrics {

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Registers `collector` (see above). A null collector is refused. On refusal the
  // registry is unchanged.
  Status Register(std::shared_ptr<Collector> collector);

  // Gathers every registered collector (see above).
  Gathered Gather() const;

 private:
  struct Known {
    std::string help;
    std::vector<std::string> sorted_labels;
  };

  mutable std::shared_mutex mu_;
  std::vector<std::shared_ptr<Collector>> collectors_;  // guarded by mu_
  std::vector<std::set<std::string>> collector_names_;  // names each collector described
  std::unordered_map<std::string, Known> known_;        // guarded by mu_
};

// The process-wide registry holding only the process metrics collector (reading
// /proc/self as of process start). Made on first use; lives until the process ends.
Registry& DefaultRegistry();

// Gathers each registry in turn and merges the results by family name. Each registry's
// errors are prefixed "[from Gatherer #%d] " with its position counted from 1; the
// merge's own errors (help or type differing between registries, a series gathered
// twice) have no prefix. Errors come gatherer by gatherer: first a registry's own, then
// those of merging its families in. Null entries are skipped (their number is kept).
Gathered GatherAll(std::span<Registry* const> gatherers);

}  // namespace moltrix::metrics
