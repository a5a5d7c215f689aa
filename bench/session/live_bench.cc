// What the monitor asks about live instances, against real tmux on a
// private server and real git: the activity of 100 agents' sessions in one
// query, and the line counts of 100 instance worktrees (each with a
// commit, a changed file and an untracked file), one CountLines each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "exec/local_host.h"
#include "session/lifecycle.h"

namespace corvalith::session {
namespace {

constexpr int kInstances = 100;

// A scratch directory, removed afterwards.
class ScratchDir {
 public:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "corvalith-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs `command` through the shell in `dir`; false when it fails.
bool Sh(const std::string& dir, const std::string& command) {
  return std::system(("cd '" + dir + "' && { " + command + "; } >/dev/null 2>&1").c_str()) == 0;
}

// A private tmux server for the benchmark: TMUX_TMPDIR points at a scratch
// directory and TMUX is unset while it lives; the server is killed at the
// end.
class PrivateServer {
 public:
  PrivateServer() {
    setenv("TMUX_TMPDIR", dir_.Path().c_str(), 1);
    unsetenv("TMUX");
  }
  ~PrivateServer() { (void)std::system("tmux kill-server >/dev/null 2>&1"); }

 private:
  ScratchDir dir_;
};

void BmActivityOf100Sessions(benchmark::State& state) {
  PrivateServer server;
  // The sessions are made in batches of one tmux call each; a few shells
  // and a session of another program are there too, as on a user's server.
  std::string batch = "tmux";
  for (int i = 0; i < kInstances; ++i) {
    if (i > 0) batch += " \\;";
    batch += " new-session -d -s qel_agent" + std::to_string(i) + " 'sleep 100000'";
  }
  batch += " \\; new-session -d -s qelterm_agent0 'sleep 100000'";
  batch += " \\; new-session -d -s work 'sleep 100000'";
  if (!Sh(".", batch)) state.SkipWithError("could not make the sessions");
  Manager mgr(exec::NewLocalHost(), "");
  for (auto _ : state) {
    auto activity = mgr.Activity(Context::Background());
    if (!activity || activity->size() != static_cast<std::size_t>(kInstances)) {
      state.SkipWithError("activity failed");
    }
    benchmark::DoNotOptimize(activity);
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

void BmCountLinesOf100Instances(benchmark::State& state) {
  ScratchDir dir;
  const std::string root = dir.Path() + "/app";
  std::filesystem::create_directories(root);
  bool ok = Sh(root,
               "git init -q && git config user.email b@example.com && git config user.name bench "
               "&& seq 1 200 > README && git add README && git commit -q -m init");
  std::vector<Instance> instances;
  for (int i = 0; i < kInstances && ok; ++i) {
    const std::string name = "feature" + std::to_string(i);
    const std::string wt = dir.Path() + "/app-corvalith-" + name;
    ok = Sh(root, "git worktree add -q -b corvalith/" + name + " '" + wt + "'") &&
         Sh(wt,
            "seq 1 30 > work.txt && git add work.txt && git commit -q -m work && "
            "sed -i.bak '5d' README && rm README.bak && seq 1 12 > notes.txt");
    Instance inst = NewInstance(name, "", "claude");
    inst.WorktreePath = wt;
    instances.push_back(inst);
  }
  if (!ok) state.SkipWithError("could not make the worktrees");
  Manager mgr(exec::NewLocalHost(), root);
  for (auto _ : state) {
    for (const Instance& inst : instances) {
      auto counted = mgr.CountLines(Context::Background(), inst);
      if (!counted || counted->Added != 42 || counted->Removed != 1) {
        state.SkipWithError("count failed");
      }
      benchmark::DoNotOptimize(counted);
    }
  }
  state.SetItemsProcessed(state.iterations() * kInstances);
}

BENCHMARK(BmActivityOf100Sessions)->Unit(benchmark::kMillisecond);
BENCHMARK(BmCountLinesOf100Instances)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace corvalith::session
