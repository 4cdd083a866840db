#include "support/event_log.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace moltrix::testing {

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> WaitForLines(
    const std::string& path, const std::function<bool(const std::vector<std::string>&)>& done,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The folder is watched, not the file: the file may not exist yet, and a watch set
  // before each read catches every write after it.
  const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (fd >= 0) ::inotify_add_watch(fd, dir.empty() ? "." : dir.c_str(), IN_MODIFY | IN_CREATE);
  std::vector<std::string> lines = ReadLines(path);
  while (!done(lines)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    // Without inotify the deadline is the only wake-up; the lines are read once more.
    if (fd < 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      lines = ReadLines(path);
      if (fd < 0) break;
      continue;
    }
    char events[4096];
    while (::read(fd, events, sizeof events) > 0) {
    }
    lines = ReadLines(path);
  }
  if (fd >= 0) ::close(fd);
  return lines;
}

int CountWhenAtLeast(const std::string& path, const std::string& prefix, int want, bool whole,
                     std::chrono::milliseconds limit) {
  auto count = [&](const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return whole ? l == prefix : l.rfind(prefix, 0) == 0;
    }));
  };
  return count(WaitForLines(
      path, [&](const auto& lines) { return count(lines) >= want; }, limit));
}

}  // namespace moltrix::testing
