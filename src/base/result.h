#pragma once
// The outcome of an operation that can fail: success, or an error kind (what the
// caller may act on) and a reason (the few words shown to the user or logged).
// Both types are [[nodiscard]]: a failure that is deliberately ignored says so
// with a (void) and a comment.

#include <optional>
#include <string>
#include <utility>

namespace mvgrab {

enum class ErrorKind {
  none,        // no failure
  refused,     // the request cannot be taken as it is (address, state, busy)
  notFound,    // nothing is there
  damaged,     // data that does not read as what it should be
  fileSystem,  // a local file could not be created, read, written or renamed
  noSpace,     // the file system has not the room
  cancelled,   // the work was stopped or handed to another before it was done
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  static Status failure(ErrorKind kind, std::string reason) {
    Status status;
    status.m_kind = kind == ErrorKind::none ? ErrorKind::refused : kind;
    status.m_reason = std::move(reason);
    return status;
  }

  bool ok() const { return m_kind == ErrorKind::none; }
  explicit operator bool() const { return ok(); }
  ErrorKind kind() const { return m_kind; }
  const std::string& reason() const { return m_reason; }

 private:
  ErrorKind m_kind = ErrorKind::none;
  std::string m_reason;
};

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  // `failure` must not be ok: a result without a value is a failure.
  Result(Status failure)
      : m_status(failure.ok() ? Status::failure(ErrorKind::refused, "no value")
                              : std::move(failure)) {}

  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return m_status; }
  ErrorKind kind() const { return m_status.kind(); }
  const std::string& reason() const { return m_status.reason(); }

  // The value, or `fallback` for a failure.
  T valueOr(T fallback) const& { return m_value ? *m_value : std::move(fallback); }

  // Only when ok().
  T& value() & { return *m_value; }
  const T& value() const& { return *m_value; }
  T&& value() && { return std::move(*m_value); }
  T& operator*() & { return *m_value; }
  const T& operator*() const& { return *m_value; }
  T* operator->() { return &*m_value; }
  const T* operator->() const { return &*m_value; }

 private:
  std::optional<T> m_value;
  Status m_status;
};

}  // namespace mvgrab
