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
  std::mutex mu;
  std::condition_variable idle;
  bool cancelled = false;
  bool running = false;
  std::thread::id canceller;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
};
}  // namespace detail

Context Context::Background() { return Context(nullptr); }

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->cancelled;
}

Context::Callback Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return Callback();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (!state_->cancelled) {
      std::uint64_t id = state_->next_id++;
      state_->callbacks.emplace(id, std::move(fn));
      return Callback(state_, id);
    }
  }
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
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->callbacks.erase(id_);
  // A cancellation in progress on another thread may be running this very
  // callback: wait until it has finished, so the caller may free what the
  // callback uses.
  if (state_->running && state_->canceller != std::this_thread::get_id()) {
    state_->idle.wait(lock, [&] { return !state_->running; });
  }
  lock.unlock();
  state_.reset();
  id_ = 0;
}

CancelSource::CancelSource() : state_(std::make_shared<detail::CancelState>()) {}

void CancelSource::Cancel() {
  std::vector<std::function<void()>> to_run;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->cancelled) return;
    state_->cancelled = true;
    state_->running = true;
    state_->canceller = std::this_thread::get_id();
    for (auto& [id, fn] : state_->callbacks) to_run.push_back(std::move(fn));
    state_->callbacks.clear();
  }
  for (auto& fn : to_run) fn();
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->running = false;
  }
  state_->idle.notify_all();
}

}  // namespace corvalith
