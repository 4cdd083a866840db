// The sys_m_license collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_license.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMLicense, Cases) { RunCaseFile("sys_m_license"); }

}  // namespace
}  // namespace moltrix::testing
