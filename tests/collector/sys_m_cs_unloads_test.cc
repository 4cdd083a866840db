// The sys_m_cs_unloads collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_cs_unloads.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMCsUnloads, Cases) { RunCaseFile("sys_m_cs_unloads"); }

}  // namespace
}  // namespace moltrix::testing
