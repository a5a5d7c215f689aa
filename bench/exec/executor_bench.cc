// The command runner's cost per call against a bare posix_spawn and waitpid
// of the same program, and its throughput when draining a child that writes
// 100 MB. The bare baseline calls the OS directly, which only this
// measurement does outside src/exec.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "exec/executor.h"
#include "exec/run.h"

#if !defined(__APPLE__)
// Times whole child processes, one run to completion per iteration, and leaves a benchmark through
// SkipWithError at its first failure. The spawn cases go from the bare floor through RealExecutor,
// with and without a directory, to RunTrue, which calls RunChild itself so that the spawn method
// can be passed in. Real time is used because time spent waiting on a child is missing from this
// process's CPU time.
extern char** environ;
#else
#include <crt_externs.h>
#endif

namespace corvalith::exec {
namespace {

char** Environment() {
#if defined(__APPLE__)
  return *_NSGetEnviron();
#else
  return environ;
#endif
}

void BmBareSpawnTrue(benchmark::State& state) {
  // argv holds char*, not const char*, so the name needs a writable array.
  char name[] = "true";
  char* argv[] = {name, nullptr};
  for (auto _ : state) {
    pid_t pid;
    if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, Environment()) != 0) {
      state.SkipWithError("posix_spawnp failed");
      return;
    }
    int status;
    // Each child is reaped before the next starts, so no zombies pile up; a wait cut short by a
    // signal is repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}
BENCHMARK(BmBareSpawnTrue)->UseRealTime();

void RunTrue(benchmark::State& state, SpawnMethod method) {
  for (auto _ : state) {
    auto r = RunChild(Context::Background(), "", "true", {}, method);
    if (!r || r->ExitCode != 0) {
      state.SkipWithError("run failed");
      return;
    }
  }
}

void BmRunTrue(benchmark::State& state) {
  RealExecutor ex;
  for (auto _ : state) {
    auto r = ex.Run(Context::Background(), "true", {});
    if (!r || r->ExitCode != 0) {
      state.SkipWithError("run failed");
      return;
    }
  }
}
BENCHMARK(BmRunTrue)->UseRealTime();

void BmRunTrueInDir(benchmark::State& state) {
  RealExecutor ex;
  for (auto _ : state) {
    auto r = ex.RunDir(Context::Background(), "/", "true", {});
    if (!r || r->ExitCode != 0) {
      state.SkipWithError("run failed");
      return;
    }
  }
}
BENCHMARK(BmRunTrueInDir)->UseRealTime();

void BmRunTrueFork(benchmark::State& state) { RunTrue(state, SpawnMethod::Fork); }
BENCHMARK(BmRunTrueFork)->UseRealTime();

void BmDrain100Mb(benchmark::State& state) {
  const std::string size = "104857600";
  RealExecutor ex;
  for (auto _ : state) {
    auto r = ex.Run(Context::Background(), "head", {"-c", size, "/dev/zero"});
    if (!r || r->Stdout.size() != 104857600u) {
      state.SkipWithError("run failed");
      return;
    }
    benchmark::DoNotOptimize(r->Stdout.data());
  }
  // The product needs 64 bits: 21 iterations already make 2,202,009,600 bytes, past a 32-bit int.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 104857600);
}
BENCHMARK(BmDrain100Mb)->UseRealTime()->Unit(benchmark::kMillisecond);

void BmDrain100MbBothStreams(benchmark::State& state) {
  RealExecutor ex;
  for (auto _ : state) {
    // The background head writes 52,428,800 bytes to stdout while the other writes as many to
    // stderr, so both streams carry data at once. The wait keeps the shell alive until the
    // background writer ends.
    auto r = ex.Run(Context::Background(), "sh",
                    {"-c", "head -c 52428800 /dev/zero & head -c 52428800 /dev/zero >&2; wait"});
    if (!r || r->Stdout.size() + r->Stderr.size() != 104857600u) {
      state.SkipWithError("run failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 104857600);
}
BENCHMARK(BmDrain100MbBothStreams)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::exec
