// Errors as values, shared by every module.
//
// A Status is either ok or an error carrying the text that logs and the failure page
// show. Build the text once, where the failure happens, with the context a reader
// needs (operation, address, column, code); callers that add context wrap it with
// Wrap(), which keeps the original text at the end ("context: original").
//
// Result<T> is a value or an error Status. Both types are cheap to move, copyable,
// and safe to use from one thread at a time (like any value type).
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace moltrix {

class [[nodiscard]] Status {
 public:
  // The ok status.
  Status() = default;

  static Status Ok() { return Status(); }
  // An error with the given text. The text should not be empty.
  static Status Error(std::string message) { return Status(std::move(message), true); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // The error text; empty for ok.
  const std::string& message() const { return message_; }

  // An error "context: message"; ok stays ok.
  Status Wrap(std::string_view context) const {
    if (ok()) return *this;
    std::string text(context);
    text += ": ";
    text += message_;
    return Error(std::move(text));
  }

  // Marks a status as deliberately not looked at (for instance a failure to close).
  void IgnoreError() const {}

  friend bool operator==(const Status& a, const Status& b) {
    return a.failed_ == b.failed_ && a.message_ == b.message_;
  }

 private:
  Status(std::string message, bool failed) : message_(std::move(message)), failed_(failed) {}

  std::string message_;
  bool failed_ = false;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  // A result holding a value.
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A result holding an error; `status` must not be ok.
  Result(Status status) : status_(std::move(status)) {  // NOLINT: implicit by design
    assert(!status_.ok());
    if (status_.ok()) status_ = Status::Error("internal error: ok status used as an error");
  }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  // The error; ok when a value is held.
  const Status& status() const { return status_; }

  // The value; only when ok().
  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace moltrix
