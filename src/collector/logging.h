// The collector module's log entries, in the logger's line style: a fixed message, one
// blank, the error's text. Kept in one place so that the exact message texts and levels
// are easy to check.
#pragma once

#include <string_view>

#include "base/status.h"

namespace moltrix::collector {

void LogError(std::string_view message, const Status& error);
void LogWarning(std::string_view message, const Status& error);
void LogDebug(std::string_view message, const Status& error);

}  // namespace moltrix::collector
