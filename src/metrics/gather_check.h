// The checks and sorting that turn a registry's stream of samples into families.
//
// A FamilyBuilder takes samples one at a time, in the order they arrive, and refuses
// those that fail a check (invalid descriptor, wrong number of label values, help or
// kind differing from the family's, label values that are not UTF-8), keeping each
// refusal's text. Finish() then sorts every family, refuses each later duplicate series,
// leaves out empty families and returns families sorted by name with the errors in
// arrival order.
//
// The descriptors of the samples only need to live until the sample is added: the
// families copy what they keep. Not thread-safe: one gathering loop owns a builder.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "metrics/family.h"
#include "metrics/gathered.h"
#include "metrics/metric.h"

namespace moltrix::metrics {

// The compact one-line form of a series used in error texts:
// label:{name:"host" value:"h1"} gauge:{value:1}
std::string SeriesText(const std::vector<std::string>& names,
                       const std::vector<std::string>& values, ValueType type, double value);

// Sorts a family's series into exposition order and moves every series equal in label
// names and values to an earlier one (by `order`) to `dups` (in sorted order).
void SortSeries(Family& family, std::vector<Series>* dups);

class FamilyBuilder {
 public:
  FamilyBuilder() = default;
  FamilyBuilder(const FamilyBuilder&) = delete;
  FamilyBuilder& operator=(const FamilyBuilder&) = delete;

  void Add(Sample&& sample);
  // Records an error that is not about a sample (a collector that failed), in order.
  void AddError(std::string text);
  Gathered Finish() &&;

 private:
  struct DescInfo {
    bool invalid = false;
    bool help_matches = true;
    uint32_t family = 0;
    uint32_t names = 0;
    std::vector<uint32_t> perm;  // perm[k]: position in descriptor order of sorted label k
  };

  const DescInfo& InfoFor(const Desc* desc, ValueType type);
  void Refuse(std::string text) { errors_.emplace_back(seq_, std::move(text)); }

  std::vector<Family> families_;
  std::unordered_map<std::string, uint32_t> by_name_;
  std::unordered_map<const Desc*, DescInfo> infos_;
  const Desc* last_desc_ = nullptr;
  const DescInfo* last_info_ = nullptr;
  std::vector<std::string_view> view_;  // a sample's values in label-name order
  std::vector<std::pair<uint64_t, std::string>> errors_;
  uint64_t seq_ = 0;
};

}  // namespace moltrix::metrics
