/*
 * Turns samples arriving one by one into sorted families without repeated series, plus error texts
 * in arrival order. Add checks a sample against its descriptor and its family, then either appends
 * a series to that family or refuses it with a text. Finish sorts each family, turns repeated
 * series into errors and moves the results out, so it has to be the last call. The counter seq_
 * ties both stages together: it numbers the series and the errors, which lets errors found late be
 * placed among those found early.
 */
#include "metrics/gather_check.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>

#include "base/format.h"
#include "base/quote.h"
#include "metrics/task_pool.h"

namespace moltrix::metrics {
namespace {

// From this many series on, families are sorted on several threads.
constexpr size_t kParallelSortAt = 20000;
// Counts the calling thread too, so at most seven helpers are started.
constexpr size_t kMaxSortThreads = 8;

const char* KindWord(ValueType type) { return type == ValueType::kCounter ? "Counter" : "Gauge"; }

// Exposition order: fewer labels first, then label values byte-wise; series equal in
// every value are ordered by their label names and then by arrival, so that duplicates
// end up next to each other with the earliest first.
int CompareSeries(const Family& f, const Series& a, const Series& b) {
  const size_t na = f.label_names[a.names].size();
  const size_t nb = f.label_names[b.names].size();
  if (na != nb) return na < nb ? -1 : 1;
  const char* la = f.arena.data() + a.labels;
  const char* lb = f.arena.data() + b.labels;
  const char* pa = la + 4 * na;
  const char* pb = lb + 4 * nb;
  for (size_t i = 0; i < na; ++i) {
    uint32_t sa, sb;
    // Blocks start at any byte offset in the arena, so lengths are copied out rather than read
    // through a uint32_t pointer.
    std::memcpy(&sa, la + 4 * i, 4);
    std::memcpy(&sb, lb + 4 * i, 4);
    // Only the common length is compared; on a tie the shorter value goes first, "ab" before
    // "abc".
    const int c = std::memcmp(pa, pb, std::min(sa, sb));
    if (c != 0) return c;
    if (sa != sb) return sa < sb ? -1 : 1;
    pa += sa;
    pb += sb;
  }
  // Both lists have the same size here, as na equals nb. InfoFor stores each distinct list once
  // per family, so equal indexes mean equal names.
  if (a.names != b.names) {
    const auto& x = f.label_names[a.names];
    const auto& y = f.label_names[b.names];
    for (size_t i = 0; i < x.size(); ++i) {
      const int c = x[i].compare(y[i]);
      if (c != 0) return c;
    }
  }
  // Zero means same names and same values. Arrival is left to the comparator in SortSeries, which
  // needs the zero to recognise duplicates.
  return 0;
}

// True when no byte of any value has its high bit set (all ASCII, so valid UTF-8).
bool AllAscii(const std::vector<std::string>& values) {
  uint64_t high = 0;
  for (const auto& v : values) {
    const char* p = v.data();
    size_t n = v.size();
    for (; n >= 8; n -= 8, p += 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      high |= w;
    }
    // The last few bytes all land in the low byte of the word, whose high bit the mask covers as
    // well.
    for (; n > 0; --n, ++p) high |= static_cast<unsigned char>(*p);
  }
  return (high & 0x8080808080808080ULL) == 0;
}

}  // namespace

const char* TypeName(ValueType type) { return type == ValueType::kCounter ? "counter" : "gauge"; }

std::string SeriesText(const std::vector<std::string>& names,
                       const std::vector<std::string>& values, ValueType type, double value) {
  std::string out;
  for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
    out += "label:{name:";
    AppendQuoted(out, names[i]);
    out += " value:";
    AppendQuoted(out, values[i]);
    out += "} ";
  }
  out += type == ValueType::kCounter ? "counter:{value:" : "gauge:{value:";
  AppendDouble(out, value);
  out += "}";
  return out;
}

// Sorts with `less`, a strict total order, making use of the order the series arrived
// in: rows mostly come from the database already sorted, or in a few sorted runs (one
// per query or host). The runs are found in one pass and merged pairwise; with many
// short runs it falls back to a plain sort. Either way the result is the one order
// `less` defines.
template <typename Less>
void SortByRuns(std::vector<Series>& series, Less less) {
  const size_t n = series.size();
  if (n < 2) return;
  // Holds the start of each run; n is added as the final end, so r runs give r + 1 bounds.
  std::vector<size_t> bounds = {0};
  for (size_t i = 1; i < n; ++i) {
    if (less(series[i], series[i - 1])) {
      bounds.push_back(i);
      // With n = 320 the eleventh descent gives up on merging; below 32 series the first one does.
      if (bounds.size() > 1 + n / 32) {
        std::sort(series.begin(), series.end(), less);
        return;
      }
    }
  }
  bounds.push_back(n);
  // Each round merges neighbouring pairs and about halves the runs: {0, 3, 5, 9} becomes {0, 5,
  // 9}, then {0, 9}, which is one sorted run.
  while (bounds.size() > 2) {
    std::vector<size_t> merged = {0};
    for (size_t k = 0; k + 2 < bounds.size(); k += 2) {
      std::inplace_merge(series.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                         series.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                         series.begin() + static_cast<std::ptrdiff_t>(bounds[k + 2]), less);
      merged.push_back(bounds[k + 2]);
    }
    if (bounds.size() % 2 == 0) merged.push_back(n);  // an odd run out stays as it is
    bounds.swap(merged);
  }
}

// Sorts the family and keeps the earliest arrival of each set of equal series; the others go to
// dups, if given. Their label blocks stay in the arena, so a dropped series can still be printed.
void SortSeries(Family& family, std::vector<Series>* dups) {
  auto& series = family.series;
  SortByRuns(series, [&](const Series& a, const Series& b) {
    const int c = CompareSeries(family, a, b);
    return c != 0 ? c < 0 : a.order < b.order;
  });
  if (series.size() < 2) return;
  size_t kept = 1;
  for (size_t i = 1; i < series.size(); ++i) {
    // Compares with the last kept series; as equal ones are adjacent after sorting, that finds
    // every repeat. For a, a, b the second a is dropped and b moves to index 1.
    if (CompareSeries(family, series[kept - 1], series[i]) == 0) {
      if (dups != nullptr) dups->push_back(std::move(series[i]));
      continue;
    }
    if (kept != i) series[kept] = std::move(series[i]);
    ++kept;
  }
  series.resize(kept);
}

// Works out once per descriptor what Add needs for each of its samples, with a shortcut for
// repeated use of the same one. Descriptors are told apart by address, so they must stay alive
// while samples are added. last_info_ points into infos_, whose entries therefore must not move
// when it grows. Add turns away a null desc beforehand.
const FamilyBuilder::DescInfo& FamilyBuilder::InfoFor(const Desc* desc, ValueType type) {
  if (desc == last_desc_) return *last_info_;
  auto [it, inserted] = infos_.try_emplace(desc);
  DescInfo& info = it->second;
  if (inserted) {
    if (!desc->error().ok()) {
      info.invalid = true;
    } else {
      // The first valid descriptor of a name fixes the family's help, and its sample the kind;
      // later ones are measured against these. The family exists even if that sample is then
      // refused.
      auto [fit, fresh] =
          by_name_.try_emplace(desc->fq_name(), static_cast<uint32_t>(families_.size()));
      if (fresh) {
        Family f;
        f.name = desc->fq_name();
        f.help = desc->help();
        f.type = type;
        families_.push_back(std::move(f));
      }
      info.family = fit->second;
      Family& family = families_[info.family];
      info.help_matches = family.help == desc->help();

      const auto& labels = desc->variable_labels();
      // perm[k] is the declared position of the k-th label in name order. Labels {"host", "app"}
      // give {1, 0}, so values {"h1", "web"} are stored as {"web", "h1"}.
      info.perm.resize(labels.size());
      std::iota(info.perm.begin(), info.perm.end(), 0u);
      std::sort(info.perm.begin(), info.perm.end(),
                [&](uint32_t a, uint32_t b) { return labels[a] < labels[b]; });
      std::vector<std::string> sorted;
      sorted.reserve(labels.size());
      for (uint32_t k : info.perm) sorted.push_back(labels[k]);
      auto nit = std::find(family.label_names.begin(), family.label_names.end(), sorted);
      info.names = static_cast<uint32_t>(nit - family.label_names.begin());
      if (nit == family.label_names.end()) family.label_names.push_back(std::move(sorted));
    }
  }
  last_desc_ = desc;
  last_info_ = &info;
  return info;
}

// Takes a sequence number of its own, so the error keeps its place among the samples around it.
void FamilyBuilder::AddError(std::string text) {
  errors_.emplace_back(seq_, std::move(text));
  ++seq_;
}

void FamilyBuilder::Add(Sample&& sample) {
  // Advances seq_ on every way out of Add, but only after the sample's refusal or series has used
  // the current number.
  struct Next {
    uint64_t& seq;
    ~Next() { ++seq; }
  } next{seq_};

  const Desc* desc = sample.desc;
  if (desc == nullptr) {
    Refuse("collected metric has no descriptor");
    return;
  }
  const DescInfo& info = InfoFor(desc, sample.type);
  if (info.invalid) {
    Refuse(desc->error().message());
    return;
  }
  auto& values = sample.label_values;
  const auto& labels = desc->variable_labels();
  // Has to precede the reordering below, which indexes values through perm.
  if (values.size() != labels.size()) {
    Refuse("collected metric " + desc->fq_name() + " has " + GoStringSlice(values) +
           " but its descriptor " + desc->String() + ": inconsistent label cardinality: expected " +
           std::to_string(labels.size()) + " label values but got " +
           std::to_string(values.size()));
    return;
  }
  Family& family = families_[info.family];
  const bool kind_matches = family.type == sample.type;
  // The full UTF-8 check runs only when some byte has its high bit set.
  bool utf8 = AllAscii(values);
  if (!utf8) {
    utf8 = true;
    for (const auto& v : values) utf8 &= IsValidUtf8(v);
  }
  view_.resize(values.size());
  for (size_t k = 0; k < info.perm.size(); ++k) view_[k] = values[info.perm[k]];

  // The series text is built only for a failing sample. Each gets one error, with help checked
  // before kind and kind before encoding.
  if (!info.help_matches || !kind_matches || !utf8) {
    const auto& names = family.label_names[info.names];
    const std::vector<std::string> sorted(view_.begin(), view_.end());
    const std::string series = SeriesText(names, sorted, sample.type, sample.value);
    if (!info.help_matches) {
      std::string text = "collected metric " + family.name + " " + series + " has help ";
      AppendQuoted(text, desc->help());
      text += " but should have ";
      AppendQuoted(text, family.help);
      Refuse(std::move(text));
    } else if (!kind_matches) {
      Refuse("collected metric " + family.name + " " + series + " should be a " +
             KindWord(family.type));
    } else {
      for (size_t k = 0; k < sorted.size(); ++k) {
        if (IsValidUtf8(sorted[k])) continue;
        std::string text = "collected metric " + Quote(family.name) + " { " + series +
                           "} has a label named " + Quote(names[k]) +
                           " whose value is not utf8: " + Quote(sorted[k]);
        Refuse(std::move(text));
        break;
      }
    }
    return;
  }
  family.AddSeries(sample.value, info.names, static_cast<uint32_t>(seq_), view_);
}

Gathered FamilyBuilder::Finish() && {
  Gathered out;
  // Sorting is the bulk of the work here; a large gathering sorts its families side by
  // side on a few pooled threads, all done before this returns.
  std::vector<std::vector<Series>> dups(families_.size());
  // Largest families first, so that a big one is not started last while the other threads sit
  // idle.
  std::vector<uint32_t> by_size(families_.size());
  std::iota(by_size.begin(), by_size.end(), 0u);
  std::sort(by_size.begin(), by_size.end(), [&](uint32_t a, uint32_t b) {
    return families_[a].series.size() > families_[b].series.size();
  });
  // Hands out each index once. Relaxed order is enough, as a family and its dups slot are touched
  // only by the thread that drew the index.
  std::atomic<size_t> next{0};
  auto sort_some = [&] {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < by_size.size();) {
      SortSeries(families_[by_size[i]], &dups[by_size[i]]);
    }
  };
  size_t total = 0;
  for (const Family& f : families_) total += f.series.size();
  TaskGroup helpers(PoolKind::kHelpers);
  // A family is sorted by one thread, so a single family gains nothing from helpers.
  if (total >= kParallelSortAt && families_.size() > 1) {
    // hardware_concurrency() may return 0, hence the floor of 1. Ten families on four hardware
    // threads give want = 4, which is three helpers and this thread.
    const size_t want = std::min<size_t>(
        {families_.size(), kMaxSortThreads, std::max(1u, std::thread::hardware_concurrency())});
    for (size_t t = 1; t < want; ++t) {
      if (!helpers.Start(sort_some).empty()) break;  // this thread sorts what is left
    }
  }
  sort_some();
  // The helpers use locals of this function by reference, and dups is read next, so they must be
  // done here.
  helpers.Wait();

  for (size_t i = 0; i < families_.size(); ++i) {
    Family& family = families_[i];
    // These texts read the family's names and arena, so they are made before the family is moved
    // out below.
    for (const Series& d : dups[i]) {
      errors_.emplace_back(
          d.order, "collected metric " + Quote(family.name) + " { " +
                       SeriesText(family.NamesOf(d), family.ValuesOf(d), family.type, d.value) +
                       "} was collected before with the same name and label "
                       "values");
    }
    // A family whose samples were all refused has no series and is left out.
    if (!family.series.empty()) out.families.push_back(std::move(family));
  }
  std::sort(out.families.begin(), out.families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  // Duplicate errors were appended last but carry their arrival number: one from position 3 moves
  // ahead of a refusal at position 5.
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.errors.reserve(errors_.size());
  for (auto& e : errors_) out.errors.push_back(std::move(e.second));
  return out;
}

}  // namespace moltrix::metrics
