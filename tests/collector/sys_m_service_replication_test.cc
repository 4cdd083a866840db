// The sys_m_service_replication collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_service_replication.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMServiceReplication, Cases) { RunCaseFile("sys_m_service_replication"); }

}  // namespace
}  // namespace moltrix::testing
