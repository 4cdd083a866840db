#include "collector/logging.h"

#include "log/log.h"

namespace moltrix::collector {

void LogError(std::string_view message, const Status& error) { logging::Error(message, error); }

void LogWarning(std::string_view message, const Status& error) { logging::Warning(message, error); }

void LogDebug(std::string_view message, const Status& error) { logging::Debug(message, error); }

}  // namespace moltrix::collector
