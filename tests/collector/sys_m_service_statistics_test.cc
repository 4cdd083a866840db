// The sys_m_service_statistics collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_service_statistics.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMServiceStatistics, Cases) { RunCaseFile("sys_m_service_statistics"); }

}  // namespace
}  // namespace moltrix::testing
