#include "metrics/registry.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "base/quote.h"
#include "metrics/gather_check.h"
#include "metrics/process.h"
#include "metrics/task_pool.h"

namespace moltrix::metrics {
namespace {

// Keeps each distinct descriptor sent to it, in order of first arrival.
class DescList final : public DescSink {
 public:
  void Send(const Desc* desc) override {
    std::lock_guard lock(mu_);
    if (desc == nullptr) {
      null_desc = true;
    } else if (seen_.insert(desc).second) {
      descs.push_back(desc);
    }
  }

  // Read once Describe has returned.
  std::vector<const Desc*> descs;
  bool null_desc = false;

 private:
  std::mutex mu_;
  std::unordered_set<const Desc*> seen_;
};

// Adds every sample to the gathering's builder, on the sending thread, one writer at a
// time.
class BuilderSink final : public MetricSink {
 public:
  explicit BuilderSink(FamilyBuilder& b) : b_(b) {}
  void Send(Sample sample) override {
    std::lock_guard lock(mu_);
    b_.Add(std::move(sample));
  }
  void SendBatch(std::vector<Sample>& samples) override {
    {
      std::lock_guard lock(mu_);
      for (Sample& s : samples) b_.Add(std::move(s));
    }
    samples.clear();
  }

 private:
  FamilyBuilder& b_;
  std::mutex mu_;
};

std::vector<std::string> SortedLabels(const Desc& d) {
  std::vector<std::string> labels = d.variable_labels();
  std::sort(labels.begin(), labels.end());
  return labels;
}

std::string ExceptionText(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

Status Registry::Register(std::shared_ptr<Collector> collector) {
  if (collector == nullptr) return Status::Error("cannot register a null collector");

  // Describe runs on this thread; its descriptors are kept as they come, each distinct
  // one once (a collector that describes itself by running a whole collection sends one
  // per sample, with repeats). Nothing waits for a reader, so nothing can deadlock.
  DescList sink;
  std::exception_ptr failure;
  try {
    collector->Describe(sink);
  } catch (...) {
    failure = std::current_exception();
  }
  const std::vector<const Desc*>& descs = sink.descs;
  const bool null_desc = sink.null_desc;
  if (failure) return Status::Error("describing the collector failed: " + ExceptionText(failure));
  if (null_desc) return Status::Error("collector described a missing descriptor");

  std::unique_lock lock(mu_);
  std::unordered_map<std::string, Known> fresh;
  std::set<std::string> names;
  std::string duplicate;
  for (const Desc* d : descs) {
    if (!d->error().ok()) {
      return Status::Error("descriptor " + d->String() + " is invalid: " + d->error().message());
    }
    Known k{d->help(), SortedLabels(*d)};
    auto same = [&](const Known& o) {
      return o.help == k.help && o.sorted_labels == k.sorted_labels;
    };
    if (auto it = known_.find(d->fq_name()); it != known_.end()) {
      if (!same(it->second)) {
        return Status::Error(
            "a previously registered descriptor with the same fully-qualified name "
            "as " +
            d->String() + " has different label names or a different help string");
      }
      if (duplicate.empty()) {
        duplicate = "descriptor " + d->String() +
                    " already exists with the same fully-qualified name and const label values";
      }
    } else if (auto f = fresh.find(d->fq_name()); f != fresh.end()) {
      if (!same(f->second)) {
        return Status::Error(
            "descriptors reported by collector have inconsistent label names or help strings for "
            "the same fully-qualified name, offender is " +
            d->String());
      }
    } else {
      fresh.emplace(d->fq_name(), std::move(k));
    }
    names.insert(d->fq_name());
  }
  for (size_t i = 0; i < collectors_.size(); ++i) {
    if (collectors_[i] == collector || (!names.empty() && collector_names_[i] == names)) {
      return Status::Error("duplicate metrics collector registration attempted");
    }
  }
  if (!duplicate.empty()) return Status::Error(std::move(duplicate));
  for (auto& [name, k] : fresh) known_.emplace(name, std::move(k));
  collectors_.push_back(std::move(collector));
  collector_names_.push_back(std::move(names));
  return Status::Ok();
}

Gathered Registry::Gather() const {
  std::shared_lock lock(mu_);
  FamilyBuilder builder;
  if (collectors_.empty()) return std::move(builder).Finish();

  // Samples go straight into the builder on the thread that sends them, which also
  // frees each one there, where it was made. A writer never waits for a reader, so a
  // collector that sends while it holds a resource cannot deadlock the gathering.
  BuilderSink sink(builder);
  std::vector<std::exception_ptr> failures(collectors_.size());
  auto collect = [&](size_t i) {
    try {
      collectors_[i]->Collect(sink);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  };
  std::string start_error;
  if (collectors_.size() == 1) {
    collect(0);  // one collector: no thread to start or wake
  } else {
    TaskGroup collecting;
    for (size_t i = 0; i < collectors_.size(); ++i) {
      if (std::string cannot = collecting.Start([&, i] { collect(i); }); !cannot.empty()) {
        start_error = "cannot start collecting: " + cannot;
        break;
      }
    }
  }  // every Collect has returned
  if (!start_error.empty()) builder.AddError(std::move(start_error));
  for (const auto& f : failures) {
    if (f) builder.AddError("collecting failed: " + ExceptionText(f));
  }
  return std::move(builder).Finish();
}

Registry& DefaultRegistry() {
  static Registry* const registry = [] {
    auto* r = new Registry();
    r->Register(std::make_shared<ProcessCollector>()).IgnoreError();
    return r;
  }();
  return *registry;
}

Gathered GatherAll(std::span<Registry* const> gatherers) {
  Gathered out;
  std::unordered_map<std::string, size_t> index;
  for (size_t g = 0; g < gatherers.size(); ++g) {
    if (gatherers[g] == nullptr) continue;
    Gathered part = gatherers[g]->Gather();
    const std::string prefix = "[from Gatherer #" + std::to_string(g + 1) + "] ";
    for (auto& e : part.errors) out.errors.push_back(prefix + e);
    for (Family& family : part.families) {
      auto [it, fresh] = index.try_emplace(family.name, out.families.size());
      if (fresh) {
        out.families.push_back(std::move(family));
        continue;
      }
      Family& into = out.families[it->second];
      if (into.help != family.help) {
        std::string text = "gathered metric family " + family.name + " has help ";
        AppendQuoted(text, family.help);
        text += " but should have ";
        AppendQuoted(text, into.help);
        out.errors.push_back(std::move(text));
        continue;
      }
      if (into.type != family.type) {
        std::string type_of = family.type == ValueType::kCounter ? "COUNTER" : "GAUGE";
        std::string type_into = into.type == ValueType::kCounter ? "COUNTER" : "GAUGE";
        out.errors.push_back("gathered metric family " + family.name + " has type " + type_of +
                             " but should have " + type_into);
        continue;
      }
      // Join the series, mapping label-name lists onto the merged family's, then sort
      // again; every series keeps its arrival rank behind the earlier registries'.
      uint32_t base = 0;
      for (const Series& s : into.series) base = std::max(base, s.order + 1);
      std::vector<uint32_t> names_map(family.label_names.size());
      for (size_t k = 0; k < family.label_names.size(); ++k) {
        auto nit =
            std::find(into.label_names.begin(), into.label_names.end(), family.label_names[k]);
        names_map[k] = static_cast<uint32_t>(nit - into.label_names.begin());
        if (nit == into.label_names.end()) into.label_names.push_back(family.label_names[k]);
      }
      for (const Series& s : family.series) {
        into.AddSeries(s.value, names_map[s.names], s.order + base, family.ValuesOf(s));
      }
      std::vector<Series> dups;
      SortSeries(into, &dups);
      for (const Series& d : dups) {
        out.errors.push_back("collected metric " + Quote(into.name) + " { " +
                             SeriesText(into.NamesOf(d), into.ValuesOf(d), into.type, d.value) +
                             "} was collected before with the same name and label values");
      }
    }
  }
  std::sort(out.families.begin(), out.families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  return out;
}

}  // namespace moltrix::metrics
