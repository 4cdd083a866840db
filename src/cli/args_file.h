// Reading an arguments file ("@file" on the command line): one argument per line,
// lines beginning with "#" left out, nothing trimmed. Errors carry the messages that
// the command line reports:
//   failed to open arguments file "NAME": open NAME: <reason>
//   failed to read arguments from "NAME": read NAME: <reason>
// A line longer than kMaxArgumentsLine bytes is a read error ("line too long"), so
// that a file without line feeds (a device, a huge file) cannot exhaust memory.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/status.h"

namespace moltrix::cli {

inline constexpr size_t kMaxArgumentsLine = 64 * 1024;

Result<std::vector<std::string>> ReadArgumentsFile(const std::string& path);

}  // namespace moltrix::cli
