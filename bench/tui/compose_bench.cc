// Composing the whole monitor screen at 200 x 50, the work done for every
// frame, with 10, 100 and 1,000 instances (the selection in the middle, so
// the list is scrolled for the larger counts).
#include <benchmark/benchmark.h>

#include "tui/layout.h"

namespace corvalith::tui {
namespace {

struct Panels {
  std::shared_ptr<InstanceList> list = NewInstanceList();
  std::shared_ptr<TabContent> tabs = NewTabContent();
  std::shared_ptr<BottomMenu> menu = NewBottomMenu();
  std::shared_ptr<Overlay> overlay = NewOverlay();

  Panels(int n, int width, int height) {
    std::vector<session::InstancePtr> v;
    for (int i = 0; i < n; ++i) {
      auto inst = std::make_shared<session::Instance>();
      inst->Title = "feature-" + std::to_string(i) + " refactor the parser";
      inst->Status = static_cast<session::Status>(i % 5);
      inst->TasksDone = i % 7;
      inst->TasksTotal = i % 3 == 0 ? 0 : 9;
      v.push_back(std::move(inst));
    }
    list->SetInstances(std::move(v));
    list->SetSelected(n / 2);
    ApplyLayout(width, height, *list, *tabs, *menu, *overlay);
  }
};

void BM_ComposeView(benchmark::State& state) {
  constexpr int kWidth = 200, kHeight = 50;
  Panels p(static_cast<int>(state.range(0)), kWidth, kHeight);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string view = ComposeView(kWidth, kHeight, false, *p.list, *p.tabs, *p.menu, *p.overlay,
                                   style::Profile::TrueColor);
    bytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ComposeView)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The parts of one frame, to see where the time of BM_ComposeView goes.
void BM_ListView(benchmark::State& state) {
  Panels p(static_cast<int>(state.range(0)), 200, 50);
  for (auto _ : state) benchmark::DoNotOptimize(p.list->View(style::Profile::TrueColor));
}
BENCHMARK(BM_ListView)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_HintBar(benchmark::State& state) {
  Panels p(0, 200, 50);
  for (auto _ : state) benchmark::DoNotOptimize(p.menu->View(style::Profile::TrueColor));
}
BENCHMARK(BM_HintBar)->Unit(benchmark::kMicrosecond);

void BM_EmptyBoxes(benchmark::State& state) {
  Panels p(0, 200, 50);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComposeView(200, 50, false, *p.list, *p.tabs, *p.menu, *p.overlay,
                                         style::Profile::TrueColor));
  }
}
BENCHMARK(BM_EmptyBoxes)->Unit(benchmark::kMicrosecond);

void BM_ComposeDialog(benchmark::State& state) {
  Panels p(100, 200, 50);
  p.overlay->Show(OverlayHelp, "", "");
  for (auto _ : state) {
    benchmark::DoNotOptimize(ComposeView(200, 50, false, *p.list, *p.tabs, *p.menu, *p.overlay,
                                         style::Profile::TrueColor));
  }
}
BENCHMARK(BM_ComposeDialog)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace corvalith::tui
