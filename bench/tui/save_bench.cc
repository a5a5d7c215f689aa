// How long the monitor's event loop stalls when a change of one of N
// records is saved, while the saves asked for before are written to a real
// state file on a background thread, as the runtime's workers write them:
//   - Checkout: a checkout's end turns its row paused, which is saved;
//   - SessionCheck: the session check's answer for all N agents finds one
//     exited (its row turns paused, which is saved), so the time includes
//     going through the N answers.
// The time of each Update is taken by itself; "max_ms" is the longest of
// them, and the benchmark's time their mean.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session/persistence.h"
#include "session/save_queue.h"
#include "tui/app.h"
#include "tui/update.h"

namespace corvalith::tui {
namespace {

namespace fs = std::filesystem;

// Runs commands one after another on a thread of its own and drops what
// they yield.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  // Queues the tasks of `cmd` (the saves).
  void Push(const Cmd& cmd) {
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const Cmd& c : batch->Cmds) Push(c);
      return;
    }
    const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
    if (task == nullptr || !task->Run) return;
    {
      std::lock_guard<std::mutex> lock(mu_);
      queue_.push_back(task->Run);
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    while (true) {
      cv_.wait(lock, [this] { return done_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::function<std::optional<Msg>()> run = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      (void)run();
      lock.lock();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<std::optional<Msg>()>> queue_;
  bool done_ = false;
  std::thread thread_;
};

enum class Trigger { Checkout, SessionCheck };

void SaveStall(benchmark::State& state, Trigger trigger) {
  const int n = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("corvalith-save-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto store = std::make_shared<session::Store>((dir / "state.json").string());
  Effects effects;
  effects.Saves = std::make_shared<session::SaveQueue>(store);
  effects.Store = store;
  State s = InitialState("/src/app", "agent", style::Profile::TrueColor);
  (void)Update(s, term::WindowSizeMsg{200, 50}, effects);

  std::vector<session::Instance> records;
  std::vector<session::SessionActivity> sessions;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (int i = 0; i < n; ++i) {
    const std::string name = "feature-" + std::to_string(i);
    session::Instance inst = session::NewInstance(name, "/src/app", "agent");
    inst.Status = session::Status::Running;
    inst.TmuxSession = "qel_" + name;
    inst.WorktreePath = "/src/app-corvalith-" + name;
    inst.CurrentTask = "the task the agent works on";
    records.push_back(inst);
    sessions.push_back({inst.TmuxSession, now, false, -1});
  }
  (void)Update(s, LoadedMsg{records}, effects);

  double longest = 0;
  std::uint64_t round = 0;
  {
    Worker worker;
    for (auto _ : state) {
      // A different agent each time; the others keep running.
      const std::size_t which = round++ % sessions.size();
      Msg msg;
      if (trigger == Trigger::SessionCheck) {
        sessions[which].Dead = true;
        msg = SessionsMsg{round, sessions};
        s.SessionsInFlight = true;
      } else {
        s.Entries[which].Busy = true;
        msg = CheckedOutMsg{s.Entries[which].Id, session::CheckoutReport{true, "", std::nullopt}};
      }
      const auto start = std::chrono::steady_clock::now();
      Cmd cmd = Update(s, msg, effects);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      state.SetIterationTime(took.count());
      longest = std::max(longest, took.count());
      worker.Push(cmd);
    }
  }
  effects.Saves->WaitAll();
  state.counters["max_ms"] = longest * 1000;
  fs::remove_all(dir);
}

void SaveStallCheckoutBench(benchmark::State& state) { SaveStall(state, Trigger::Checkout); }
void SaveStallSessionCheckBench(benchmark::State& state) {
  SaveStall(state, Trigger::SessionCheck);
}
BENCHMARK(SaveStallCheckoutBench)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(SaveStallSessionCheckBench)
    ->Arg(1000)
    ->Arg(10000)
    ->UseManualTime()
    ->Iterations(200)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::tui
