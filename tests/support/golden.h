// Golden files: the expected output of a program, kept in the repository and compared
// byte for byte. They are written only on request (MOLTRIX_UPDATE_GOLDEN set in the
// environment) when a new one is added; an existing golden file is never rewritten to
// make a test pass.
#pragma once

#include <string>

namespace moltrix::testing {

// The content of the golden file at `path` (empty when there is none); with
// MOLTRIX_UPDATE_GOLDEN set it first writes `actual` there.
std::string Golden(const std::string& path, const std::string& actual);

}  // namespace moltrix::testing
