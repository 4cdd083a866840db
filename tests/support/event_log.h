// Waiting for a line in a log file another process writes (the simulator's event log):
// woken by each change of the file (inotify), bounded by a deadline, never a fixed sleep
// followed by a single count.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace moltrix::testing {

// The file's lines so far (none when it does not exist yet).
std::vector<std::string> ReadLines(const std::string& path);

// Waits until `done(lines)` holds for the file's lines or `limit` passes; returns the
// lines last read (check them with the same condition to see whether it held).
std::vector<std::string> WaitForLines(
    const std::string& path, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds limit = std::chrono::seconds(10));

// How many lines start with `prefix` (equal `prefix`, with `whole`), once at least
// `want` of them are there or `limit` has passed.
int CountWhenAtLeast(const std::string& path, const std::string& prefix, int want,
                     bool whole = false,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace moltrix::testing
