// Save and Load of the state file with 1, 100 and 10,000 instances, and the
// encoding and decoding alone, to tell the document's cost from the disk's;
// a merging save (another monitor saved in between, so the file is read,
// decoded and merged) and a refresh that finds nothing new, with 1,000.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "session/persistence.h"
#include "session/state_codec.h"

namespace corvalith::session {
namespace {

std::vector<Instance> MakeInstances(std::int64_t n) {
  std::vector<Instance> list;
  list.reserve(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    Instance inst = NewInstance("feature " + std::to_string(i), "", "claude");
    inst.TmuxSession = "qel_feature_" + std::to_string(i);
    inst.WorktreePath = "/Users/dev/src/app-corvalith-feature " + std::to_string(i);
    inst.Status = Status::Running;
    inst.TasksDone = i % 7;
    inst.TasksTotal = 7;
    inst.CurrentTask = "T-" + std::to_string(i) + " <refactor & test>";
    list.push_back(std::move(inst));
  }
  return list;
}

// A scratch directory for one benchmark run, removed afterwards.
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
  std::string File() const { return path_ + "/.corvalith-monitor/state.json"; }

 private:
  std::string path_;
};

void BmSave(benchmark::State& state) {
  ScratchDir dir;
  Store store(dir.File());
  const auto list = MakeInstances(state.range(0));
  for (auto _ : state) {
    if (!store.Save(list)) state.SkipWithError("save failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BmLoad(benchmark::State& state) {
  ScratchDir dir;
  Store store(dir.File());
  if (!store.Save(MakeInstances(state.range(0)))) state.SkipWithError("save failed");
  for (auto _ : state) {
    auto list = store.Load();
    if (!list || list->size() != static_cast<std::size_t>(state.range(0))) {
      state.SkipWithError("load failed");
    }
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BmEncode(benchmark::State& state) {
  const auto list = MakeInstances(state.range(0));
  for (auto _ : state) {
    auto doc = EncodeState(list);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(EncodeState(list)->size()));
}

void BmDecode(benchmark::State& state) {
  const std::string doc = EncodeState(MakeInstances(state.range(0))).value();
  for (auto _ : state) {
    auto list = DecodeState(doc);
    benchmark::DoNotOptimize(list);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}

// Each iteration: another monitor adds a record (not timed), then this one
// changes one of its own and saves, merging with what the other wrote.
void BmMergingSave(benchmark::State& state) {
  ScratchDir dir;
  Store mine(dir.File());
  Store other(dir.File());
  auto list = MakeInstances(state.range(0));
  if (!mine.Load() || !mine.Save(list)) state.SkipWithError("save failed");
  std::vector<Instance> theirs = other.Load().value_or(std::vector<Instance>{});
  std::int64_t n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    theirs.push_back(NewInstance("theirs " + std::to_string(n), "", "claude"));
    if (!other.Save(theirs)) state.SkipWithError("other save failed");
    list[static_cast<std::size_t>(n) % list.size()].TasksDone = n;
    ++n;
    state.ResumeTiming();
    if (!mine.Save(list)) state.SkipWithError("merging save failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BmRefreshUnchanged(benchmark::State& state) {
  ScratchDir dir;
  Store store(dir.File());
  if (!store.Load() || !store.Save(MakeInstances(state.range(0)))) {
    state.SkipWithError("save failed");
  }
  for (auto _ : state) {
    auto fresh = store.Refresh();
    if (!fresh || *fresh) state.SkipWithError("refresh found a change");
  }
}

BENCHMARK(BmMergingSave)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BmRefreshUnchanged)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BmSave)->Arg(1)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BmLoad)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BmEncode)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BmDecode)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalith::session
