#include "metrics/gather_check.h"

#include <algorithm>
#include <numeric>

#include "base/format.h"
#include "metrics/quote.h"

namespace moltrix::metrics {
namespace {

const char* KindWord(ValueType type) { return type == ValueType::kCounter ? "Counter" : "Gauge"; }

// Exposition order: fewer labels first, then label values byte-wise; series equal in
// every value are ordered by their label names and then by arrival, so that duplicates
// end up next to each other with the earliest first.
int CompareSeries(const Family& f, const Series& a, const Series& b) {
  const auto& va = a.label_values;
  const auto& vb = b.label_values;
  if (va.size() != vb.size()) return va.size() < vb.size() ? -1 : 1;
  for (size_t i = 0; i < va.size(); ++i) {
    const int c = va[i].compare(vb[i]);
    if (c != 0) return c;
  }
  if (a.names != b.names) {
    const auto& na = f.label_names[a.names];
    const auto& nb = f.label_names[b.names];
    for (size_t i = 0; i < na.size(); ++i) {
      const int c = na[i].compare(nb[i]);
      if (c != 0) return c;
    }
  }
  return 0;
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

void SortSeries(Family& family, std::vector<Series>* dups) {
  auto& series = family.series;
  std::sort(series.begin(), series.end(), [&](const Series& a, const Series& b) {
    const int c = CompareSeries(family, a, b);
    return c != 0 ? c < 0 : a.order < b.order;
  });
  if (series.size() < 2) return;
  size_t kept = 1;
  for (size_t i = 1; i < series.size(); ++i) {
    if (CompareSeries(family, series[kept - 1], series[i]) == 0) {
      if (dups != nullptr) dups->push_back(std::move(series[i]));
      continue;
    }
    if (kept != i) series[kept] = std::move(series[i]);
    ++kept;
  }
  series.resize(kept);
}

const FamilyBuilder::DescInfo& FamilyBuilder::InfoFor(const Desc* desc, ValueType type) {
  if (desc == last_desc_) return *last_info_;
  auto [it, inserted] = infos_.try_emplace(desc);
  DescInfo& info = it->second;
  if (inserted) {
    if (!desc->error().ok()) {
      info.invalid = true;
    } else {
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
      info.perm.resize(labels.size());
      std::iota(info.perm.begin(), info.perm.end(), 0u);
      std::sort(info.perm.begin(), info.perm.end(),
                [&](uint32_t a, uint32_t b) { return labels[a] < labels[b]; });
      for (size_t k = 0; k < info.perm.size(); ++k) info.identity &= info.perm[k] == k;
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

void FamilyBuilder::AddError(std::string text) {
  errors_.emplace_back(seq_, std::move(text));
  ++seq_;
}

void FamilyBuilder::Add(Sample&& sample) {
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
  if (values.size() != labels.size()) {
    Refuse("collected metric " + desc->fq_name() + " has " + GoStringSlice(values) +
           " but its descriptor " + desc->String() + ": inconsistent label cardinality: expected " +
           std::to_string(labels.size()) + " label values but got " +
           std::to_string(values.size()));
    return;
  }
  Family& family = families_[info.family];
  const bool kind_matches = family.type == sample.type;
  bool utf8 = true;
  for (const auto& v : values) utf8 &= IsValidUtf8(v);

  if (!info.identity) {
    scratch_.resize(values.size());
    for (size_t k = 0; k < info.perm.size(); ++k) scratch_[k].swap(values[info.perm[k]]);
    values.swap(scratch_);
  }
  if (!info.help_matches || !kind_matches || !utf8) {
    const auto& names = family.label_names[info.names];
    const std::string series = SeriesText(names, values, sample.type, sample.value);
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
      for (size_t k = 0; k < values.size(); ++k) {
        if (IsValidUtf8(values[k])) continue;
        std::string text = "collected metric " + Quote(family.name) + " { " + series +
                           "} has a label named " + Quote(names[k]) +
                           " whose value is not utf8: " + Quote(values[k]);
        Refuse(std::move(text));
        break;
      }
    }
    return;
  }
  family.series.push_back(
      Series{std::move(values), sample.value, info.names, static_cast<uint32_t>(seq_)});
}

Gathered FamilyBuilder::Finish() && {
  Gathered out;
  std::vector<Series> dups;
  for (Family& family : families_) {
    dups.clear();
    SortSeries(family, &dups);
    for (const Series& d : dups) {
      errors_.emplace_back(d.order,
                           "collected metric " + Quote(family.name) + " { " +
                               SeriesText(family.NamesOf(d), d.label_values, family.type, d.value) +
                               "} was collected before with the same name and label "
                               "values");
    }
    if (!family.series.empty()) out.families.push_back(std::move(family));
  }
  std::sort(out.families.begin(), out.families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  std::stable_sort(errors_.begin(), errors_.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.errors.reserve(errors_.size());
  for (auto& e : errors_) out.errors.push_back(std::move(e.second));
  return out;
}

}  // namespace moltrix::metrics
