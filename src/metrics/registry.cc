#include "metrics/registry.h"

#include <algorithm>
#include <exception>
#include <mutex>
#include <unordered_set>

#include "base/quote.h"
#include "metrics/gather_check.h"
#include "metrics/hand_off.h"
#include "metrics/process.h"
#include "metrics/task_pool.h"

namespace moltrix::metrics {
namespace {

constexpr size_t kGatherRoom = 1000;

class RelaySink final : public DescSink {
 public:
  explicit RelaySink(HandOff<const Desc*>& h) : h_(h) {}
  void Send(const Desc* desc) override { h_.Send(desc); }

 private:
  HandOff<const Desc*>& h_;
};

class QueueSink final : public MetricSink {
 public:
  explicit QueueSink(HandOff<Sample>& h) : h_(h) {}
  void Send(Sample sample) override { h_.Send(std::move(sample)); }
  void SendBatch(std::vector<Sample>& samples) override { h_.SendBatch(samples); }

 private:
  HandOff<Sample>& h_;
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

  // Describe runs on a pooled thread and hands its descriptors over through a queue with
  // room, taken in batches: a collector that describes itself by running a whole
  // collection sends one descriptor per sample (thousands, with repeats), and a
  // rendezvous per descriptor made registration cost more than the collection itself.
  HandOff<const Desc*> relay(kGatherRoom);
  RelaySink sink(relay);
  std::exception_ptr failure;
  relay.AddWriter();
  TaskGroup describer;
  if (std::string cannot = describer.Start([&] {
        try {
          collector->Describe(sink);
        } catch (...) {
          failure = std::current_exception();
        }
        relay.WriterDone();
      });
      !cannot.empty()) {
    return Status::Error("cannot start describing the collector: " + cannot);
  }
  std::vector<const Desc*> descs;
  std::unordered_set<const Desc*> seen;
  bool null_desc = false;
  std::vector<const Desc*> batch;
  while (relay.Take(batch)) {
    for (const Desc* d : batch) {
      if (d == nullptr) {
        null_desc = true;
      } else if (seen.insert(d).second) {
        descs.push_back(d);
      }
    }
  }
  describer.Wait();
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

  HandOff<Sample> queue(kGatherRoom);
  QueueSink sink(queue);
  std::vector<std::exception_ptr> failures(collectors_.size());
  TaskGroup collecting;  // declared after what its tasks use: waits for them first
  std::string start_error;
  for (size_t i = 0; i < collectors_.size(); ++i) {
    queue.AddWriter();
    if (std::string cannot = collecting.Start([&, i] {
          try {
            collectors_[i]->Collect(sink);
          } catch (...) {
            failures[i] = std::current_exception();
          }
          queue.WriterDone();
        });
        !cannot.empty()) {
      queue.WriterDone();
      start_error = "cannot start collecting: " + cannot;
      break;
    }
  }
  // Keep reading until every Collect has returned, whatever the samples are like.
  // Spent samples are freed only once the collectors have returned: freeing memory that
  // another thread is allocating from makes both wait on the allocator's lock.
  std::vector<std::vector<Sample>> spent;
  std::vector<Sample> batch;
  while (queue.Take(batch)) {
    for (Sample& s : batch) builder.Add(std::move(s));
    spent.push_back(std::move(batch));
    batch = {};
  }
  collecting.Wait();
  // The spent samples are freed on a pooled thread while the families are sorted
  // (sorting allocates next to nothing, so the two do not meet in the allocator).
  TaskGroup freeing;
  auto spent_ptr = std::make_shared<std::vector<std::vector<Sample>>>(std::move(spent));
  auto free_spent = [spent_ptr] {
    spent_ptr->clear();
    spent_ptr->shrink_to_fit();
  };
  if (!freeing.Start(free_spent).empty()) free_spent();
  spent_ptr.reset();
  if (!start_error.empty()) builder.AddError(std::move(start_error));
  for (const auto& f : failures) {
    if (f) builder.AddError("collecting failed: " + ExceptionText(f));
  }
  Gathered out = std::move(builder).Finish();
  freeing.Wait();
  return out;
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
