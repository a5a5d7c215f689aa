// Context: the cancellation signal that every operation running an external
// program takes first and hands on to the command runner. A Context is a
// cheap, copyable handle; copies observe the same signal. Background() is
// never cancelled; a CancelSource makes a context that it can cancel.
// Thread-safe: a context may be cancelled on one thread while others test it
// or wait on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/error.h"

namespace corvalith {

namespace detail {
struct CancelState;
}  // namespace detail

// The error of an operation whose context was cancelled: "context canceled".
const Error& ErrCancelled();

class Context {
 public:
  // A context that is never cancelled.
  static Context Background();

  // True once the context has been cancelled.
  bool Done() const;

  // The error that an operation reports when it finds the context done:
  // always ErrCancelled().
  Error Err() const { return ErrCancelled(); }

  // Keeps a cancellation callback registered for its lifetime. Destroying it
  // unregisters the callback; once the destructor returns the callback is
  // not running and will never run (unless it is running on this thread).
  class Callback {
   public:
    Callback() = default;
    Callback(Callback&& other) noexcept;
    Callback& operator=(Callback&& other) noexcept;
    Callback(const Callback&) = delete;
    Callback& operator=(const Callback&) = delete;
    ~Callback();

   private:
    friend class Context;
    Callback(std::shared_ptr<detail::CancelState> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    void Reset();
    std::shared_ptr<detail::CancelState> state_;
    std::uint64_t id_ = 0;
  };

  // Registers `fn` to run once when the context is cancelled, on the thread
  // that cancels it; when the context is already cancelled, `fn` runs at once
  // on this thread. On a Background context `fn` never runs.
  [[nodiscard]] Callback OnCancel(std::function<void()> fn) const;

 private:
  friend class CancelSource;
  explicit Context(std::shared_ptr<detail::CancelState> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::CancelState> state_;  // null for Background
};

// Owns the right to cancel the contexts it hands out.
class CancelSource {
 public:
  CancelSource();
  Context GetContext() const { return Context(state_); }
  // Cancels the context; runs every registered callback. Idempotent.
  void Cancel();

 private:
  std::shared_ptr<detail::CancelState> state_;
};

}  // namespace corvalith
