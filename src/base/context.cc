/*
 * Carries a cancellation from the source to its contexts through one CancelState, which they share
 * and whose mutex guards every field. OnCancel stores a function there under a fresh id, or runs
 * it at once when cancellation has begun. Cancel takes the stored functions out and runs them with
 * the mutex released, while Reset withdraws one and waits for a cancellation running on another
 * thread.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace corvalith {

const Error& ErrCancelled() {
  static const Error kCancelled("context canceled");
  return kCancelled;
}

namespace detail {
struct CancelState {
  std::mutex Mu;
  std::condition_variable Idle;
  bool Cancelled = false;
  bool Running = false;
  std::thread::id Canceller;
  std::uint64_t NextId = 1;
  std::map<std::uint64_t, std::function<void()>> Callbacks;
};
}  // namespace detail

Context Context::Background() { return Context(nullptr); }

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->Mu);
  return state_->Cancelled;
}

Context::Callback Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return Callback();
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    if (!state_->Cancelled) {
      std::uint64_t id = state_->NextId++;
      state_->Callbacks.emplace(id, std::move(fn));
      return Callback(state_, id);
    }
  }
  // Runs after the lock is released, so that `fn` may itself use this context without deadlock.
  fn();
  return Callback();
}

Context::Callback::Callback(Callback&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

Context::Callback& Context::Callback::operator=(Callback&& other) noexcept {
  if (this != &other) {
    Reset();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

Context::Callback::~Callback() { Reset(); }

void Context::Callback::Reset() {
  if (!state_) return;
  std::unique_lock<std::mutex> lock(state_->Mu);
  // Erases nothing when Cancel has already taken the functions out; the wait below covers that
  // case.
  state_->Callbacks.erase(id_);
  // A cancellation in progress on another thread may be running this very
  // callback: wait until it has finished, so the caller may free what the
  // callback uses.
  if (state_->Running && state_->Canceller != std::this_thread::get_id()) {
    state_->Idle.wait(lock, [&] { return !state_->Running; });
  }
  lock.unlock();
  state_.reset();
  id_ = 0;
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::Cancel() {
  std::vector<std::function<void()>> toRun;
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    // A second call returns at once, even while the first is still running callbacks.
    if (state_->Cancelled) return;
    state_->Cancelled = true;
    state_->Running = true;
    state_->Canceller = std::this_thread::get_id();
    for (auto& [id, fn] : state_->Callbacks) toRun.push_back(std::move(fn));
    state_->Callbacks.clear();
  }
  for (auto& fn : toRun) fn();
  {
    std::lock_guard<std::mutex> lock(state_->Mu);
    state_->Running = false;
  }
  state_->Idle.notify_all();
}

}  // namespace corvalith
