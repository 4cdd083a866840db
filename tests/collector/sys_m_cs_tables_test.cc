// The sys_m_cs_tables collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_cs_tables.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMCsTables, Cases) { RunCaseFile("sys_m_cs_tables"); }

}  // namespace
}  // namespace moltrix::testing
