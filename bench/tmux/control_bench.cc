// A pane capture through one long-lived control-mode client against a
// capture that starts the tmux program, on a private tmux server with 10 and
// with 1,000 sessions. Besides the time per call, each run reports the CPU
// time per call of the tmux server (server_cpu_us), of the processes the
// call started (children_cpu_us: the tmux clients of process calls), and of
// the control client process (client_cpu_us), read from /proc where there
// is one.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/local_host.h"
#include "tmux/control.h"

namespace corvalith::tmux {
namespace {

// A private tmux server with `count` sessions s0..s{count-1}; s0 shows 40
// coloured lines. The process's TMUX_TMPDIR points at it while it lives.
class Server {
 public:
  explicit Server(int count) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvalith-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir_ = tmpl;
    Use();
    Tmux({"new-session", "-d", "-s", "s0", "-x", "100", "-y", "50",
          "for i in $(seq 1 40); do printf '\\033[3%dmline %d\\033[0m of the pane\\n' "
          "$((i % 7)) $i; done; exec sleep 100000"});
    // The others in batches of one tmux call each.
    for (int first = 1; first < count; first += 100) {
      std::vector<std::string> args;
      for (int i = first; i < count && i < first + 100; ++i) {
        if (!args.empty()) args.push_back(";");
        args.insert(args.end(),
                    {"new-session", "-d", "-s", "s" + std::to_string(i), "sleep 100000"});
      }
      Tmux(args);
    }
    pid_ = std::atoi(Tmux({"display-message", "-p", "-t", "=s0:", "#{pid}"}).c_str());
  }
  ~Server() {
    Use();
    Tmux({"kill-server"});
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string Tmux(const std::vector<std::string>& args) const {
    auto r = exec::RealExecutor().Run(Context::Background(), "tmux", args);
    return r ? r->Stdout : "";
  }
  int Pid() const { return pid_; }

  // Points this process's tmux calls at the server.
  void Use() const {
    setenv("TMUX_TMPDIR", dir_.c_str(), 1);
    unsetenv("TMUX");
  }

 private:
  std::string dir_;
  int pid_ = 0;
};

// One server per session count, made on first use and kept for the run;
// TMUX_TMPDIR names the one returned last.
Server& ServerWith(int count) {
  static std::map<int, std::unique_ptr<Server>> servers;
  auto& s = servers[count];
  if (!s) s = std::make_unique<Server>(count);
  s->Use();
  return *s;
}

// User plus system CPU time of process `pid` in microseconds, from
// /proc/PID/stat; -1 where there is none.
double ProcessCpuMicros(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (pid <= 0 || !std::getline(in, stat)) return -1;
  // Fields after the command name, which ends with the last ')'.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());
  }
  return ticks * 1e6 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double ChildrenCpuMicros() {
  struct rusage usage {};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto micros = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

const std::vector<std::string> kCapture = {"capture-pane", "-p", "-e", "-t", "=s0:"};

void RunCaptures(benchmark::State& state, exec::Executor& ex, int clientPid) {
  const Server& server = ServerWith(static_cast<int>(state.range(0)));
  // One call first, so that the control client runs before timing starts.
  auto first = ex.Run(Context::Background(), "tmux", kCapture);
  if (!first || first->ExitCode != 0 || first->Stdout.find("line 40") == std::string::npos) {
    state.SkipWithError("capture failed");
    return;
  }
  double serverBefore = ProcessCpuMicros(server.Pid());
  double childrenBefore = ChildrenCpuMicros();
  double clientBefore = ProcessCpuMicros(clientPid);
  for (auto _ : state) {
    auto r = ex.Run(Context::Background(), "tmux", kCapture);
    if (!r || r->ExitCode != 0) {
      state.SkipWithError("capture failed");
      return;
    }
    benchmark::DoNotOptimize(r->Stdout.data());
  }
  auto calls = static_cast<double>(state.iterations());
  if (serverBefore >= 0) {
    state.counters["server_cpu_us"] = (ProcessCpuMicros(server.Pid()) - serverBefore) / calls;
  }
  state.counters["children_cpu_us"] = (ChildrenCpuMicros() - childrenBefore) / calls;
  if (clientBefore >= 0) {
    state.counters["client_cpu_us"] = (ProcessCpuMicros(clientPid) - clientBefore) / calls;
  }
}

void CaptureByProcess(benchmark::State& state) {
  ServerWith(static_cast<int>(state.range(0)));
  exec::RealExecutor ex;
  RunCaptures(state, ex, 0);
}
BENCHMARK(CaptureByProcess)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void CaptureByControlClient(benchmark::State& state) {
  const Server& server = ServerWith(static_cast<int>(state.range(0)));
  ControlExecutor ex(exec::NewLocalHost());
  auto started = ex.Run(Context::Background(), "tmux", kCapture);
  if (!started || ex.Stats().ClientsStarted != 1) {
    state.SkipWithError("no control client");
    return;
  }
  int clientPid = std::atoi(server.Tmux({"list-clients", "-F", "#{client_pid}"}).c_str());
  RunCaptures(state, ex, clientPid);
  if (ex.Stats().PassedOn != 0) state.SkipWithError("captures ran as processes");
}
BENCHMARK(CaptureByControlClient)->Arg(10)->Arg(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalith::tmux
