// The sys_m_host_resource_utilization collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_host_resource_utilization.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMHostResourceUtilization, Cases) { RunCaseFile("sys_m_host_resource_utilization"); }

}  // namespace
}  // namespace moltrix::testing
