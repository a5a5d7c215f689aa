// Composing the whole monitor screen at 200 x 50, the work done for every
// frame, with 10, 100 and 1,000 instances (the selection in the middle, so
// the list is scrolled for the larger counts).
#include <benchmark/benchmark.h>

#include <string>

#include "tui/model.h"
#include "tui/view.h"

namespace corvalith::tui {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 50;

State MakeScreen(int n) {
  State state;
  state.Width = kWidth;
  state.Height = kHeight;
  state.Profile = style::Profile::TrueColor;
  for (int i = 0; i < n; ++i) {
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord().Title = "feature-" + std::to_string(i) + " refactor the parser";
    entry.EditRecord().Status = static_cast<session::Status>(i % 5);
    entry.EditRecord().TasksDone = i % 7;
    entry.EditRecord().TasksTotal = i % 3 == 0 ? 0 : 9;
    state.Entries.push_back(std::move(entry));
  }
  state.Selected = n / 2;
  state.ListOffset = ListOffsetFor(state);
  return state;
}

void ComposeViewBench(benchmark::State& bench) {
  const State screen = MakeScreen(static_cast<int>(bench.range(0)));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string view = View(screen);
    bytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ComposeViewBench)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The parts of one frame, to see where the time of ComposeViewBench goes.
void ListViewBench(benchmark::State& bench) {
  const State screen = MakeScreen(static_cast<int>(bench.range(0)));
  const Layout layout = LayoutOf(screen);
  for (auto _ : bench) benchmark::DoNotOptimize(DrawList(screen, layout.ListText));
}
BENCHMARK(ListViewBench)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void HintBarBench(benchmark::State& bench) {
  const State screen = MakeScreen(0);
  for (auto _ : bench) benchmark::DoNotOptimize(DrawHints(screen, kWidth));
}
BENCHMARK(HintBarBench)->Unit(benchmark::kMicrosecond);

void EmptyBoxesBench(benchmark::State& bench) {
  const State screen = MakeScreen(0);
  for (auto _ : bench) benchmark::DoNotOptimize(View(screen));
}
BENCHMARK(EmptyBoxesBench)->Unit(benchmark::kMicrosecond);

void ComposeDialogBench(benchmark::State& bench) {
  State screen = MakeScreen(100);
  screen.Open.Kind = DialogKind::Help;
  for (auto _ : bench) benchmark::DoNotOptimize(View(screen));
}
BENCHMARK(ComposeDialogBench)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalith::tui
