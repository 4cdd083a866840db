#include "base/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace moltrix {
namespace {

TEST(ErrnoText, LowersOnlyAWordsCapital) {
  EXPECT_EQ(ErrnoText(ECONNREFUSED), "connection refused");
  EXPECT_EQ(ErrnoText(ENOENT), "no such file or directory");
  EXPECT_EQ(ErrnoText(EDOTDOT), "RFS specific error");  // an acronym keeps its capitals
  EXPECT_EQ(ErrnoText(EIO), "input/output error");
}

}  // namespace
}  // namespace moltrix
