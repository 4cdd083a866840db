// The system_config collector against the simulator: the cases of
// tests/fixtures/collectors/system_config.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SystemConfig, Cases) { RunCaseFile("system_config"); }

}  // namespace
}  // namespace moltrix::testing
