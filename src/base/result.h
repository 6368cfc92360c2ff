#pragma once
// The outcome of an operation that can fail: success, or a cause (what the caller
// may act on, and what is put in words for the user and the log) with what the
// cause carries. Both types are [[nodiscard]]: a failure that is deliberately
// ignored says so with a (void) and a comment.

#include <optional>
#include <string>
#include <utility>

#include "base/cause.h"

namespace mvgrab {

class [[nodiscard]] Status {
 public:
  Status() = default;  // success
  // A failure for `cause` (success for Cause::none); `detail` is what the cause
  // carries: an HTTP code, the system's words, a usage error's text.
  Status(Cause cause, std::string detail = {}) : m_cause(cause), m_detail(std::move(detail)) {}
  static Status failure(Cause cause, std::string detail = {}) {
    return Status(cause, std::move(detail));
  }
  // `outer` because of `inner` ("disk write failed" because the disk is full).
  static Status because(Cause outer, const Status& inner) {
    Status status(outer, inner.m_detail);
    status.m_inner = inner.m_cause;
    return status;
  }

  bool ok() const { return m_cause == Cause::none; }
  explicit operator bool() const { return ok(); }
  Cause cause() const { return m_cause; }
  // The cause under this one, Cause::none when there is none.
  Cause inner() const { return m_inner; }
  const std::string& detail() const { return m_detail; }
  // In words of `language`; empty for success.
  std::string words(Language language) const {
    return causes::inWords(m_cause, m_detail, m_inner, language);
  }
  // In English, as the log keeps it.
  std::string reason() const { return words(Language::english); }

  friend bool operator==(const Status&, const Status&) = default;

 private:
  Cause m_cause = Cause::none;
  Cause m_inner = Cause::none;
  std::string m_detail;
};

// A value, or the failure that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_value(std::move(value)) {}
  // `failure` must not be ok: a result without a value is a failure.
  Result(Status failure) : m_status(failure.ok() ? Status(Cause::noValue) : std::move(failure)) {}

  bool ok() const { return m_value.has_value(); }
  explicit operator bool() const { return ok(); }
  const Status& status() const { return m_status; }
  Cause cause() const { return m_status.cause(); }
  std::string reason() const { return m_status.reason(); }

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
