// The --log file: one line per event, appended.
//
// Lines: "connect", "login USER ok", "login USER refused", "execute SQL" (newline and
// tab in SQL written as \n and \t), "fetch", "close", "disconnect". Each line goes out
// in a single write() under a lock, so lines from concurrent connections never mix and a
// reader sees whole lines as soon as they happen. A disabled log (no file) does nothing.
// Thread-safe.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "base/status.h"

namespace moltrix::hdbsim {

class EventLog {
 public:
  EventLog() = default;  // disabled
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Opens (creates or appends to) the file.
  Status Open(const std::string& path);

  void Connect() { Line("connect"); }
  void Login(std::string_view user, bool ok);
  void Execute(std::string_view sql);
  void Fetch() { Line("fetch"); }
  void Close() { Line("close"); }
  void Disconnect() { Line("disconnect"); }

 private:
  void Line(std::string_view text);

  std::mutex mu_;
  int fd_ = -1;
};

}  // namespace moltrix::hdbsim
