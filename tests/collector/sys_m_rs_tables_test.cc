// The sys_m_rs_tables collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_rs_tables.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMRsTables, Cases) { RunCaseFile("sys_m_rs_tables"); }

}  // namespace
}  // namespace moltrix::testing
