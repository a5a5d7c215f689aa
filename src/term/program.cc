// The program loop: waits on the terminal and the wake-up pipe, turns
// bytes into key, mouse and focus messages, hands every message to the model, runs
// the commands it returns, and draws the newest view.
#include "term/program.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "term/attach.h"
#include "term/child.h"
#include "term/input.h"
#include "term/notify.h"
#include "term/renderer.h"
#include "term/signals.h"
#include "term/terminal.h"

namespace corvalith::term::core {
namespace {

// One error per shutdown signal, each of its own identity, so that
// EndedBySignal can tell which signal ended Run.
const Error& SignalError(int sig) {
  static const Error kInterrupt("ended by SIGINT");
  static const Error kTerminate("ended by SIGTERM");
  static const Error kHangup("ended by SIGHUP");
  static const Error kQuit("ended by SIGQUIT");
  switch (sig) {
    case SIGINT:
      return kInterrupt;
    case SIGHUP:
      return kHangup;
    case SIGQUIT:
      return kQuit;
    default:
      return kTerminate;
  }
}

using Clock = std::chrono::steady_clock;
constexpr size_t kReadSize = 4096;
// How long an unfinished paste waits for more bytes before it is delivered.
constexpr std::chrono::milliseconds kPasteDelay{1000};

// Results of background tasks on their way to the loop. Shared by the loop
// and every task it started, so it outlives both; once closed (when Run
// returns) it drops whatever is posted.
class Mailbox {
 public:
  void Post(Delivery msg) {
    std::lock_guard<std::mutex> lock(mu_);
    if (closed_) return;
    queue_.push_back(std::move(msg));
    signals::Wake();
  }
  std::deque<Delivery> TakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(queue_, {});
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closed_ = true;
    queue_.clear();
  }

 private:
  std::mutex mu_;
  std::deque<Delivery> queue_;
  bool closed_ = false;
};

// Runs background commands on a few worker threads, started as they are
// needed, that take tasks from one queue. The workers are detached and share
// the queue with the pool, so closing the pool never waits: a task that is
// running finishes on its own (and its worker ends then); tasks that have
// not started are dropped.
class WorkerPool {
 public:
  explicit WorkerPool(size_t maxWorkers) : maxWorkers_(maxWorkers) {}
  ~WorkerPool() { Close(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; false when no worker can run it (none could be started),
  // and the task is handed back untouched in `task`.
  bool Submit(std::function<void()>& task) {
    std::unique_lock<std::mutex> lock(shared_->Mu);
    if (shared_->Closed) return false;
    shared_->Queue.push_back(std::move(task));
    if (shared_->Idle < shared_->Queue.size() && shared_->Workers < maxWorkers_) {
      try {
        std::thread(Work, shared_).detach();
        ++shared_->Workers;
      } catch (const std::system_error&) {
        if (shared_->Workers == 0) {
          task = std::move(shared_->Queue.back());
          shared_->Queue.pop_back();
          return false;
        }
        // The workers there are will get to it.
      }
    }
    lock.unlock();
    shared_->Ready.notify_one();
    return true;
  }

  // Drops the tasks not yet started and lets the workers end.
  void Close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard<std::mutex> lock(shared_->Mu);
      shared_->Closed = true;
      dropped.swap(shared_->Queue);
    }
    shared_->Ready.notify_all();
    // `dropped` goes away here, outside the lock.
  }

 private:
  struct Shared {
    std::mutex Mu;
    std::condition_variable Ready;
    std::deque<std::function<void()>> Queue;
    size_t Workers = 0;  // started and not ended
    size_t Idle = 0;     // waiting for a task
    bool Closed = false;
  };

  static void Work(std::shared_ptr<Shared> shared) {
    std::unique_lock<std::mutex> lock(shared->Mu);
    while (true) {
      ++shared->Idle;
      shared->Ready.wait(lock, [&] { return shared->Closed || !shared->Queue.empty(); });
      --shared->Idle;
      if (shared->Closed) break;
      std::function<void()> task = std::move(shared->Queue.front());
      shared->Queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // whatever it holds goes away outside the lock
      lock.lock();
    }
    --shared->Workers;
  }

  const size_t maxWorkers_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// How many commands run at once.
constexpr size_t kWorkers = 4;

std::atomic<bool> g_running{false};

// What waits for the loop, in order: a message for the model, or one of the
// commands that the loop carries out itself in order with the messages.
using Pending = std::variant<Delivery, SetTitle, Bell, Notify, Step::Exec, Step::Attach, Quit>;

class Loop {
 public:
  Loop(Program& program, const Options& options, Terminal& terminal, int wakeFd, ScreenModes modes)
      : program_(program),
        options_(options),
        terminal_(terminal),
        wakeFd_(wakeFd),
        modes_(modes),
        renderer_(options.AltScreen) {
    if (options.MaxFps > 0) frameInterval_ = std::chrono::microseconds(1000000 / options.MaxFps);
  }
  ~Loop() {
    mailbox_->Close();
    workers_.Close();
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  Expected<void> Run();

 private:
  // Starts `step`, whose parts it moves away.
  void Launch(Step& step);
  Expected<void> Dispatch(Pending& item);
  // The runtime's own message, on its way to the model.
  Delivery Receive(RuntimeMsg msg);
  // The messages the decoder made of the terminal's bytes, in order.
  void QueueInput(std::vector<InputMsg> decoded);
  Expected<void> ProcessPending();
  Expected<void> Draw();
  Expected<void> WaitOnce();
  Expected<void> ReadInput();
  Expected<void> HandleSignals(unsigned bits);
  Expected<void> Reenter();
  Expected<void> RunExec(Step::Exec& exec);
  Expected<void> RunAttach(Step::Attach& attach);
  void Resume(Delivery result);
  void QueueSize(bool front);
  void FireTimers();
  std::optional<std::chrono::milliseconds> NextTimeout() const;

  Program& program_;
  const Options options_;
  Terminal& terminal_;
  const int wakeFd_;
  const ScreenModes modes_;
  Renderer renderer_;
  InputDecoder decoder_;
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  WorkerPool workers_{kWorkers};
  std::deque<Pending> pending_;  // waiting for the loop, in order
  std::multimap<Clock::time_point, std::function<Delivery(std::chrono::system_clock::time_point)>>
      timers_;
  std::optional<Clock::time_point> inputDeadline_;  // when held input is flushed
  Clock::duration frameInterval_{0};
  Clock::time_point lastFrame_{};
  bool dirty_ = true;
  bool quit_ = false;
};

Expected<void> Loop::Run() {
  Step init = program_.Init();
  Launch(init);
  QueueSize(false);
  while (true) {
    if (auto r = ProcessPending(); !r) return r;
    if (quit_) break;
    if (dirty_ && Clock::now() - lastFrame_ >= frameInterval_) {
      if (auto r = Draw(); !r) return r;
    }
    if (auto r = WaitOnce(); !r) return r;
  }
  // The last view (an application usually empties it when quitting).
  dirty_ = true;
  if (auto r = Draw(); !r) return r;
  const std::string finish = renderer_.Finish();
  if (!finish.empty()) return terminal_.Write(finish);
  return {};
}

void Loop::Launch(Step& step) {
  std::visit(
      [this](auto& c) {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Step::Batch>) {
          for (Step& each : c.Steps) Launch(each);
        } else if constexpr (std::is_same_v<C, Step::Tick>) {
          timers_.emplace(Clock::now() + c.Delay, std::move(c.Fire));
        } else if constexpr (std::is_same_v<C, Step::Task>) {
          if (!c.Run) return;
          std::function<void()> task = [mailbox = mailbox_, run = c.Run] {
            Delivery msg = run();
            if (msg) mailbox->Post(std::move(msg));
          };
          if (!workers_.Submit(task)) {
            // No thread to be had: run it here rather than lose its message.
            Delivery msg = c.Run();
            if (msg) pending_.push_back(std::move(msg));
          }
        } else if constexpr (!std::is_same_v<C, std::monostate>) {
          // Exec, Attach, SetTitle, Bell, Notify and Quit: in order with the
          // messages before them.
          pending_.emplace_back(std::in_place_type<C>, std::move(c));
        }
      },
      step.Value);
}

Expected<void> Loop::Dispatch(Pending& item) {
  return std::visit(
      [this](auto& c) -> Expected<void> {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Delivery>) {
          Step next = c();
          // A message that left the view as it was composes no frame.
          if (program_.ViewChanged()) dirty_ = true;
          Launch(next);
          return {};
        } else if constexpr (std::is_same_v<C, Quit>) {
          quit_ = true;
          return {};
        } else if constexpr (std::is_same_v<C, SetTitle>) {
          return terminal_.SetTitle(c.Title);
        } else if constexpr (std::is_same_v<C, Bell>) {
          return terminal_.Write("\a");
        } else if constexpr (std::is_same_v<C, Notify>) {
          const std::string seq = NotificationSequence(options_.Notifications, c.Title, c.Body,
                                                       options_.NotifyThroughTmux);
          if (seq.empty()) return {};
          return terminal_.Write(seq);
        } else if constexpr (std::is_same_v<C, Step::Exec>) {
          return RunExec(c);
        } else {
          return RunAttach(c);
        }
      },
      item);
}

Delivery Loop::Receive(RuntimeMsg msg) {
  return [this, msg = std::move(msg)] { return program_.Receive(msg); };
}

void Loop::QueueInput(std::vector<InputMsg> decoded) {
  for (InputMsg& input : decoded) {
    // Focus reports go to the model only when it asked for them.
    if (std::holds_alternative<FocusMsg>(input) && !options_.FocusReports) continue;
    std::visit([this](auto& event) { pending_.push_back(Receive(std::move(event))); }, input);
  }
}

Expected<void> Loop::ProcessPending() {
  while (!pending_.empty() && !quit_) {
    Pending item = std::move(pending_.front());
    pending_.pop_front();
    if (auto r = Dispatch(item); !r) return r;
  }
  return {};
}

Expected<void> Loop::Draw() {
  if (!dirty_) return {};
  const std::string frame = renderer_.Render(program_.View());
  dirty_ = false;
  // Only a frame that was written opens the frame-cap window: a redraw that
  // changed nothing must not delay the next key's frame.
  if (frame.empty()) return {};
  lastFrame_ = Clock::now();
  if (auto w = terminal_.Write(frame); !w) return w;
  renderer_.Commit();
  return {};
}

std::optional<std::chrono::milliseconds> Loop::NextTimeout() const {
  std::optional<Clock::time_point> next;
  auto consider = [&next](Clock::time_point t) {
    if (!next || t < *next) next = t;
  };
  if (inputDeadline_) consider(*inputDeadline_);
  if (!timers_.empty()) consider(timers_.begin()->first);
  if (dirty_) consider(lastFrame_ + frameInterval_);
  if (!next) return std::nullopt;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
  return std::max(wait, std::chrono::milliseconds(0));
}

Expected<void> Loop::WaitOnce() {
  auto ready = terminal_.Wait(true, wakeFd_, NextTimeout());
  if (!ready) return Fail(ready.error());
  if (ready->Wake) signals::DrainWake();
  if (auto r = HandleSignals(signals::TakePending()); !r) return r;
  if (ready->Input) {
    if (auto r = ReadInput(); !r) return r;
  }
  if (inputDeadline_ && Clock::now() >= *inputDeadline_) {
    QueueInput(decoder_.Flush());
    inputDeadline_.reset();
  }
  FireTimers();
  for (auto& m : mailbox_->TakeAll()) pending_.push_back(std::move(m));
  return {};
}

Expected<void> Loop::ReadInput() {
  char buf[kReadSize];
  auto r = terminal_.Read(buf, sizeof buf);
  if (!r) return Fail(r.error());
  if (r->Eof) return Fail(Error("read terminal: end of input"));
  if (r->N == 0) return {};
  QueueInput(decoder_.Feed(std::string_view(buf, r->N)));
  // An ESC that ends a short read is the Esc key: a terminal sends a whole
  // sequence in one write, and a full read means more is on its way.
  if (decoder_.PendingLoneEsc() && r->N < sizeof buf) QueueInput(decoder_.Flush());
  if (decoder_.Pending()) {
    inputDeadline_ = Clock::now() + (decoder_.InPaste() ? kPasteDelay : options_.EscapeDelay);
  } else {
    inputDeadline_.reset();
  }
  return {};
}

void Loop::FireTimers() {
  const auto now = Clock::now();
  while (!timers_.empty() && timers_.begin()->first <= now) {
    auto fire = std::move(timers_.begin()->second);
    timers_.erase(timers_.begin());
    if (!fire) continue;
    Delivery msg = fire(std::chrono::system_clock::now());
    if (msg) pending_.push_back(std::move(msg));
  }
}

Expected<void> Loop::HandleSignals(unsigned bits) {
  if (bits & signals::kShutdown) {
    terminal_.Leave();
    mailbox_->Close();
    const int sig = signals::ShutdownSignal(bits);
    if (!options_.ReturnOnSignal) signals::ExitBySignal(sig);
    return Fail(SignalError(sig));
  }
  if (bits & signals::kStop) {
    terminal_.Leave();
    signals::StopProcessGroup();
    // The SIGCONT that resumed us is handled here; anything else that came
    // meanwhile (a resize, a SIGTERM) still counts.
    const unsigned later = signals::TakePending() & ~(signals::kContinue | signals::kResize);
    if (auto r = Reenter(); !r) return r;
    return HandleSignals(later);
  }
  if (bits & signals::kContinue) return Reenter();
  if (bits & signals::kResize) QueueSize(false);
  return {};
}

Expected<void> Loop::Reenter() {
  if (auto r = terminal_.Enter(modes_); !r) return r;
  decoder_.Reset();
  inputDeadline_.reset();
  QueueSize(false);
  return {};
}

Expected<void> Loop::RunExec(Step::Exec& exec) {
  terminal_.Leave();
  signals::IgnoreInterrupts(true);
  const bool stdFds = terminal_.InFd() == 0 && terminal_.OutFd() == 1;
  Expected<int> result =
      RunChild(exec.Argv, terminal_.InFd(), terminal_.OutFd(), stdFds ? 2 : terminal_.OutFd());
  signals::IgnoreInterrupts(false);
  // What was typed while the child ran was meant for it. It is dropped
  // before the screen is set up again, never after: a key typed once the
  // screen is back is the user's answer to it and must not be lost.
  terminal_.DiscardInput();
  if (auto r = terminal_.Enter(modes_); !r) return r;
  Resume(exec.Done ? exec.Done(std::move(result)) : Delivery{});
  return {};
}

Expected<void> Loop::RunAttach(Step::Attach& attach) {
  // As for an Exec, the program has the terminal itself.
  terminal_.Leave();
  signals::IgnoreInterrupts(true);
  AttachOutcome outcome = RunAttached(terminal_, attach.Argv, attach.Options, wakeFd_);
  signals::IgnoreInterrupts(false);
  // A failed write shows up again when the screen is set up.
  (void)terminal_.Write(AttachResetSequence());
  // A shutdown signal ends the program from here, without setting the
  // screen up again first.
  if (outcome.Signals & signals::kShutdown) return HandleSignals(outcome.Signals);
  // What was typed was meant for the program, as after an Exec.
  terminal_.DiscardInput();
  if (auto r = terminal_.Enter(modes_); !r) return r;
  if (attach.Done) {
    Resume(attach.Done(AttachEnd{std::move(outcome.Status), std::move(outcome.LastLine)}));
  } else {
    Resume({});
  }
  // The wake-ups of results that came meanwhile were spent by the
  // attachment.
  for (auto& m : mailbox_->TakeAll()) pending_.push_back(std::move(m));
  return HandleSignals(outcome.Signals);
}

// After a program had the terminal: the decoder starts afresh, and the size
// and then the program's result go to the front of the queue.
void Loop::Resume(Delivery result) {
  decoder_.Reset();
  inputDeadline_.reset();
  if (result) pending_.push_front(std::move(result));
  QueueSize(true);  // the size goes first, then the child's result
}

void Loop::QueueSize(bool front) {
  const auto size = terminal_.Size();
  const WindowSizeMsg msg{size ? size->first : options_.FallbackWidth,
                          size ? size->second : options_.FallbackHeight};
  renderer_.Resize(msg.Width, msg.Height);
  renderer_.Invalidate();
  dirty_ = true;
  if (front) {
    pending_.push_front(Receive(msg));
  } else {
    pending_.push_back(Receive(msg));
  }
}

}  // namespace

Expected<void> Run(Program& program, const Options& options) {
  if (g_running.exchange(true)) return Fail(Error("run terminal program: another one is running"));
  struct RunningGuard {
    ~RunningGuard() { g_running.store(false); }
  } running;
  auto terminal = Terminal::Open(options.InputFd, options.OutputFd);
  if (!terminal) return Fail(terminal.error());
  auto wake = signals::WakeFd();
  if (!wake) return Fail(wake.error());
  signals::DrainWake();
  signals::Install(options.HandleSignals);
  struct SignalGuard {
    ~SignalGuard() { signals::Uninstall(); }
  } signalGuard;
  const ScreenModes modes{options.AltScreen, options.MouseCellMotion, options.BracketedPaste,
                          options.FocusReports};
  if (auto r = (*terminal)->Enter(modes); !r) return r;
  Expected<void> result;
  {
    Loop loop(program, options, **terminal, *wake, modes);
    result = loop.Run();
  }
  (*terminal)->Leave();
  return result;
}

}  // namespace corvalith::term::core

namespace corvalith::term {

std::optional<int> EndedBySignal(const Error& err) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (err.Is(core::SignalError(sig))) return sig;
  }
  return std::nullopt;
}

void ExitBySignal(int sig) { signals::ExitBySignal(sig); }

}  // namespace corvalith::term
