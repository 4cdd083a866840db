// Every collector of the catalogue against the simulator: the cases of its file
// tests/fixtures/collectors/NAME.json (a collector without one fails here).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/collector.h"
#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

std::vector<std::string> CatalogueNames() {
  std::vector<std::string> names;
  for (const collector::Scraper* s : collector::Scrapers()) names.emplace_back(s->Name());
  return names;
}

class CollectorCases : public ::testing::TestWithParam<std::string> {};

TEST_P(CollectorCases, MatchTheCaseFile) { RunCaseFile(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Catalogue, CollectorCases, ::testing::ValuesIn(CatalogueNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           return info.param;
                         });

}  // namespace
}  // namespace moltrix::testing
