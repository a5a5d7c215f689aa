// One check of the agents' states as the monitor makes it, against real
// tmux on a private server with 10, 100 and 1,000 agents' sessions, all
// idle but one, which prints a line every 100 ms: the activity of every
// agent pane in one query, then the bottom of each pane whose activity
// changed since it was last read, all through the workspace's control
// client. Between checks the benchmark waits one check period (1 s,
// untimed), so that the printing pane has really changed.
//
// Per check it reports the programs the host started (0 once the control
// client runs), the panes read, the bytes tmux sent for them, the CPU time
// of this process and of the tmux server (from /proc; 0 where there is
// none) and the wall time. The checks at start, the first of which starts
// the control client, and which read every pane once (at most 256 a check,
// as the monitor does), are made before the timed ones; their number,
// programs, reads and wall time together are reported apart (start_*).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "exec/executor.h"
#include "exec/host.h"
#include "exec/local_host.h"
#include "session/host_workspace.h"
#include "session/instance.h"
#include "session/workspace.h"

namespace corvalith::session {
namespace {

using Clock = std::chrono::system_clock;

// The most panes the monitor reads in one check, the longest unread first.
constexpr std::size_t kMaxReadsPerCheck = 256;
constexpr auto kCheckPeriod = std::chrono::seconds(1);

// This machine's programs, run for real, counted.
class CountingExecutor final : public exec::Executor {
 public:
  Expected<exec::Result> Run(const Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) override {
    ++started_;
    return real_.Run(ctx, name, args);
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args) override {
    ++started_;
    return real_.RunDir(ctx, dir, name, args);
  }
  Expected<exec::Result> RunDirEnv(const Context& ctx, const std::string& dir,
                                   const std::string& name, const std::vector<std::string>& args,
                                   const exec::EnvOverrides& env) override {
    ++started_;
    return real_.RunDirEnv(ctx, dir, name, args, env);
  }
  std::uint64_t Started() const { return started_.load(); }

 private:
  exec::RealExecutor real_;
  std::atomic<std::uint64_t> started_{0};
};

// This machine, with every program it runs counted: those run to their
// end and the long-lived ones (the control client).
class CountingHost final : public exec::Host {
 public:
  CountingHost()
      : programs_(std::make_shared<CountingExecutor>()),
        local_(std::make_shared<exec::LocalHost>(programs_)) {}

  const std::string& Name() const override { return local_->Name(); }
  std::shared_ptr<exec::Executor> Programs() const override { return programs_; }
  Expected<std::unique_ptr<exec::LiveProcess>> Start(
      const std::string& name, const std::vector<std::string>& args) const override {
    ++longLived_;
    return local_->Start(name, args);
  }
  void NotifyChildExited(int pid) const override { local_->NotifyChildExited(pid); }
  exec::FileSystem& Files() const override { return local_->Files(); }
  exec::Environment& Env() const override { return local_->Env(); }
  exec::Clock& Time() const override { return local_->Time(); }
  Expected<std::unique_ptr<exec::TreeWatch>> WatchTrees(int maxDirectories) const override {
    return local_->WatchTrees(maxDirectories);
  }

  std::uint64_t Started() const { return programs_->Started() + longLived_.load(); }

 private:
  std::shared_ptr<CountingExecutor> programs_;
  std::shared_ptr<exec::LocalHost> local_;
  mutable std::atomic<std::uint64_t> longLived_{0};
};

// A private tmux server with `count` agents' sessions qel_a0..qel_a{count-1}
// running `sleep`, but qel_a0, which prints a line every 100 ms. The
// process's TMUX_TMPDIR points at it and TMUX is unset while it lives; the
// server is killed and its directory removed at the end.
class Server {
 public:
  explicit Server(int count) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvalith-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    unsetenv("TMUX");
    ok_ = Tmux({"new-session", "-d", "-s", "qel_a0",
                "sh -c 'i=0; while :; do i=$((i+1)); echo line $i; sleep 0.1; done'"});
    // The others in batches of one tmux call each.
    for (int first = 1; first < count && ok_; first += 100) {
      std::vector<std::string> args;
      for (int i = first; i < count && i < first + 100; ++i) {
        if (!args.empty()) args.push_back(";");
        args.insert(args.end(),
                    {"new-session", "-d", "-s", "qel_a" + std::to_string(i), "sleep 100000"});
      }
      ok_ = Tmux(args);
    }
    std::string pid;
    if (ok_) ok_ = Tmux({"display-message", "-p", "-t", "=qel_a0:", "#{pid}"}, &pid);
    pid_ = std::atoi(pid.c_str());
  }
  ~Server() {
    (void)Tmux({"kill-server"});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool Ok() const { return ok_; }
  int Pid() const { return pid_; }

 private:
  static bool Tmux(const std::vector<std::string>& args, std::string* out = nullptr) {
    auto r = exec::RealExecutor().Run(Context::Background(), "tmux", args);
    if (!r || r->ExitCode != 0) return false;
    if (out != nullptr) *out = r->Stdout;
    return true;
  }

  std::string dir_;
  bool ok_ = false;
  int pid_ = 0;
};

double Micros(const timeval& t) {
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
}

// User plus system CPU time of this process, all its threads, in
// microseconds.
double OwnCpuMicros() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return Micros(usage.ru_utime) + Micros(usage.ru_stime);
}

// User plus system CPU time of process `pid` in microseconds, from
// /proc/PID/stat (in clock ticks); 0 where there is none.
double ProcessCpuMicros(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (pid <= 0 || !std::getline(in, stat)) return 0;
  // Fields after the command name, which ends with the last ')': utime is
  // the 14th field, stime the 15th.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What the monitor keeps of an agent for its checks.
struct Agent {
  Instance Record;
  std::int64_t LastActivity = 0;  // seconds since the epoch, as tmux told it
  int Height = 0;
  Clock::time_point LastRead{};  // when its screen was last asked for; zero: never
};

// Whether the agent's screen is to be read (again): it never was, or its
// activity (told in whole seconds) may have come after the last reading.
bool Due(const Agent& agent) {
  if (agent.LastActivity <= 0) return false;
  if (agent.LastRead == Clock::time_point{}) return true;
  return Clock::time_point(std::chrono::seconds(agent.LastActivity)) + std::chrono::seconds(1) >
         agent.LastRead;
}

struct CheckResult {
  bool Ok = false;
  std::size_t Reads = 0;
  std::size_t Bytes = 0;
};

// One check: the activity of every session, then the screens due.
CheckResult Check(const Workspace& ws, std::unordered_map<std::string, Agent>& agents) {
  CheckResult result;
  auto activity = ws.Activity(Context::Background());
  if (!activity || activity->size() != agents.size()) return result;
  for (const SessionActivity& session : *activity) {
    auto it = agents.find(session.Name);
    if (it == agents.end()) return result;
    it->second.LastActivity = session.LastActivity;
    if (session.Height > 0) it->second.Height = session.Height;
  }
  std::vector<Agent*> due;
  for (auto& [name, agent] : agents) {
    if (Due(agent)) due.push_back(&agent);
  }
  if (due.size() > kMaxReadsPerCheck) {
    std::partial_sort(due.begin(), due.begin() + kMaxReadsPerCheck, due.end(),
                      [](const Agent* a, const Agent* b) { return a->LastRead < b->LastRead; });
    due.resize(kMaxReadsPerCheck);
  }
  const Clock::time_point asked = Clock::now();
  for (Agent* agent : due) {
    agent->LastRead = asked;
    auto reading = ws.ReadScreen(Context::Background(), agent->Record, agent->Height);
    if (!reading) return result;
    result.Bytes += reading->Bytes;
    ++result.Reads;
  }
  result.Ok = true;
  return result;
}

void StateCheck(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Server server(count);
  if (!server.Ok()) {
    state.SkipWithError("could not make the sessions");
    return;
  }
  auto host = std::make_shared<CountingHost>();
  auto ws = OpenWorkspace(host, "");
  std::unordered_map<std::string, Agent> agents;
  for (int i = 0; i < count; ++i) {
    Agent agent;
    agent.Record.TmuxSession = "qel_a" + std::to_string(i);
    agent.Record.Title = "a" + std::to_string(i);
    agent.Record.Program = "sh";
    agents.emplace(agent.Record.TmuxSession, std::move(agent));
  }
  // The sessions' creation lies a second back, as an idle agent's would,
  // and the printing pane has begun.
  std::this_thread::sleep_for(kCheckPeriod);

  // The checks at start: the first starts the control client, and they
  // read every pane once, as many a check as one check may; they follow
  // each other at once (no idle pane is due again), untimed.
  const std::uint64_t startupBefore = host->Started();
  const auto startupStart = std::chrono::steady_clock::now();
  double startupChecks = 0;
  double startupReads = 0;
  bool allRead = false;
  while (!allRead) {
    const CheckResult checked = Check(*ws, agents);
    if (!checked.Ok) {
      state.SkipWithError("a check at start failed");
      return;
    }
    ++startupChecks;
    startupReads += static_cast<double>(checked.Reads);
    allRead = std::all_of(agents.begin(), agents.end(), [](const auto& named) {
      return named.second.LastRead != Clock::time_point{};
    });
  }
  const double startupMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - startupStart)
          .count();
  const auto startupPrograms = static_cast<double>(host->Started() - startupBefore);

  double programs = 0, reads = 0, bytes = 0, ownCpu = 0, serverCpu = 0, wallMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::this_thread::sleep_for(kCheckPeriod);
    const std::uint64_t startedBefore = host->Started();
    const double ownBefore = OwnCpuMicros();
    const double serverBefore = ProcessCpuMicros(server.Pid());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const CheckResult checked = Check(*ws, agents);
    const auto end = std::chrono::steady_clock::now();
    state.PauseTiming();
    if (!checked.Ok) {
      state.SkipWithError("a check failed");
      state.ResumeTiming();
      break;
    }
    ownCpu += OwnCpuMicros() - ownBefore;
    serverCpu += ProcessCpuMicros(server.Pid()) - serverBefore;
    programs += static_cast<double>(host->Started() - startedBefore);
    reads += static_cast<double>(checked.Reads);
    bytes += static_cast<double>(checked.Bytes);
    wallMs += std::chrono::duration<double, std::milli>(end - start).count();
    state.ResumeTiming();
  }

  using benchmark::Counter;
  state.counters["programs"] = Counter(programs, Counter::kAvgIterations);
  state.counters["reads"] = Counter(reads, Counter::kAvgIterations);
  state.counters["bytes"] = Counter(bytes, Counter::kAvgIterations);
  state.counters["cpu_us"] = Counter(ownCpu, Counter::kAvgIterations);
  state.counters["server_cpu_us"] = Counter(serverCpu, Counter::kAvgIterations);
  state.counters["wall_ms"] = Counter(wallMs, Counter::kAvgIterations);
  state.counters["start_checks"] = startupChecks;
  state.counters["start_programs"] = startupPrograms;
  state.counters["start_reads"] = startupReads;
  state.counters["start_ms"] = startupMs;
}
// Reported as BM_StateCheck/N, N the agents.
BENCHMARK(StateCheck)
    ->Name("BM_StateCheck")
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Iterations(10)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::session
