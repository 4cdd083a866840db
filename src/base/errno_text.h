// The system's text for an errno value in Go's spelling: "connection refused", not
// "Connection refused" (an initial capital is lowered unless the word is an acronym).
// Thread-safe.
#pragma once

#include <string>

namespace moltrix {

std::string ErrnoText(int err);

}  // namespace moltrix
