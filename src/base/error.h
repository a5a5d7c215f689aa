// Error: the one error value of the program. It carries a message and, when
// it was made by wrapping another error, that cause, which stays retrievable
// (Cause, Is). Wrapping prefixes the cause's message with the name of the
// step that failed: Wrap("create worktree", e) reads
// "create worktree: <e's message>". Copies of an error share its identity, so
// a sentinel error can be tested for anywhere along a chain with Is.
// Errors are immutable and cheap to copy; they may cross threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

namespace corvalith {

// expected<T, E>: a value of type T or an error of type E, returned by every
// operation that can fail; unexpected<E> builds the error case. Reading the
// alternative that is not there is a programming error.
using tl::expected;
using tl::unexpected;

class Error {
 public:
  // A new error with its own identity and no cause.
  explicit Error(std::string message);

  // An error for a failed system call: the message is `what` followed by
  // ": " and the text of `errnum` (or the text alone when `what` is empty),
  // and Errno() reports `errnum`.
  static Error FromErrno(int errnum, std::string_view what);

  // A new error whose message is `prefix` + ": " + cause.Message() and which
  // wraps `cause`.
  static Error Wrap(std::string_view prefix, const Error& cause);

  const std::string& Message() const;

  // The wrapped error, or nullptr when this error wraps nothing.
  const Error* Cause() const;

  // The system error number of this error or of the nearest error it wraps
  // that has one; 0 when none has.
  int Errno() const;

  // True when this error, or any error it wraps, is `target` or a copy of it.
  bool Is(const Error& target) const;

 private:
  struct Node;
  explicit Error(std::shared_ptr<const Node> node);
  std::shared_ptr<const Node> node_;
};

// The result of an operation that yields a T or fails with an Error.
template <class T>
using Expected = expected<T, Error>;

// Shorthand for the failing branch: `return Fail(Error("..."));`.
inline unexpected<Error> Fail(Error error) { return unexpected<Error>(std::move(error)); }

}  // namespace corvalith
