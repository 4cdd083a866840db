// The sys_m_shared_memory collector against the simulator: the cases of
// tests/fixtures/collectors/sys_m_shared_memory.json.
#include <gtest/gtest.h>

#include "scrape_cases.h"

namespace moltrix::testing {
namespace {

TEST(SysMSharedMemory, Cases) { RunCaseFile("sys_m_shared_memory"); }

}  // namespace
}  // namespace moltrix::testing
