// The sys_m_cs_loads collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_cs_loads.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMCsLoads, Cases) { RunCaseFile("sys_m_cs_loads"); }

}  // namespace
}  // namespace moltrix::testing
