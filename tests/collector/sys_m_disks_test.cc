// The sys_m_disks collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_disks.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMDisks, Cases) { RunCaseFile("sys_m_disks"); }

}  // namespace
}  // namespace moltrix::testing
