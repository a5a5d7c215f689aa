// expected<T, E>: a value of type T or an error of type E, returned by every
// operation that can fail. The interface follows tl::expected (has_value,
// value, error, operator*, operator->, value_or, and unexpected<E> to build
// the error case), limited to what this program uses. Accessing the wrong
// alternative is a programming error and aborts.
#pragma once

#include <cstdlib>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvalith {

template <class E>
class unexpected {
 public:
  explicit unexpected(E error) : error_(std::move(error)) {}
  const E& error() const& { return error_; }
  E& error() & { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

namespace detail {
[[noreturn]] inline void BadExpectedAccess() { std::abort(); }
}  // namespace detail

template <class T, class E>
class expected {
  static_assert(!std::is_same_v<T, E>, "value and error types must differ");

 public:
  using value_type = T;
  using error_type = E;

  expected() : storage_(std::in_place_index<0>) {}
  template <class U = T, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                                  !std::is_same_v<std::decay_t<U>, expected> &&
                                                  !std::is_same_v<std::decay_t<U>, unexpected<E>>>>
  expected(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <class G>
  expected(const unexpected<G>& u) : storage_(std::in_place_index<1>, u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : storage_(std::in_place_index<1>, std::move(u).error()) {}

  bool has_value() const { return storage_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<expected*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T& operator*() & { return checked_value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<expected*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

 private:
  T& checked_value() {
    if (!has_value()) detail::BadExpectedAccess();
    return std::get<0>(storage_);
  }
  E& checked_error() {
    if (has_value()) detail::BadExpectedAccess();
    return std::get<1>(storage_);
  }

  std::variant<T, E> storage_;
};

// The result of an operation that yields nothing but may fail.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  expected() = default;
  template <class G>
  expected(const unexpected<G>& u) : error_(u.error()) {}
  template <class G>
  expected(unexpected<G>&& u) : error_(std::move(u).error()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (!has_value()) detail::BadExpectedAccess();
  }

  E& error() & { return checked_error(); }
  const E& error() const& { return const_cast<expected*>(this)->checked_error(); }
  E&& error() && { return std::move(checked_error()); }

 private:
  E& checked_error() {
    if (has_value()) detail::BadExpectedAccess();
    return *error_;
  }

  std::optional<E> error_;
};

}  // namespace corvalith
