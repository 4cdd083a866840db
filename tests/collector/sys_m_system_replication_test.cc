// The sys_m_system_replication collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_system_replication.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMSystemReplication, Cases) { RunCaseFile("sys_m_system_replication"); }

}  // namespace
}  // namespace moltrix::testing
