// Bytes the renderer writes per frame, and the time it takes, for a screen
// laid out like the monitor's (an instance list on the left, a pane of
// agent output on the right, a key-hint bar below) at 200x50, while the
// 48-line pane scrolls by one line a frame. The same frames rewritten line
// by line (every changed line written whole, then erased to its end) are
// the baseline the cell diffing is measured against. And the same screen
// resized, made again for each width.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "term/renderer.h"
#include "term/renderer_line.h"
#include "text/line.h"

namespace corvalith::term {
namespace {

constexpr int kWidth = 200;
constexpr int kHeight = 50;
constexpr int kListWidth = 60;          // the list panel, borders included
constexpr int kPaneRows = kHeight - 2;  // between the top border and the hint bar
constexpr std::string_view kBorder = "\x1b[38;2;124;58;237m";
constexpr std::string_view kText = "\x1b[38;2;229;231;235m";
constexpr std::string_view kReset = "\x1b[0m";

uint64_t Mix(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// Line `n` of the agent's output: words of varying length, some of them
// coloured as a diff or a log would colour them, at most `width` cells.
std::string OutputLine(uint64_t n, int width) {
  static const char* kWords[] = {"build",  "src/term/renderer.cc",
                                 "ok",     "error:",
                                 "the",    "cell",
                                 "frame",  "wrote",
                                 "bytes",  "tests",
                                 "passed", "42",
                                 "->",     "diff",
                                 "--stat", "warning",
                                 "line",   "changed"};
  uint64_t h = Mix(n + 1);
  const int length = static_cast<int>(h % static_cast<uint64_t>(width));
  std::string out;
  int used = 0;
  if (h % 7 == 0) out += "    ";  // indented lines
  used = static_cast<int>(out.size());
  while (true) {
    h = Mix(h);
    const std::string word = kWords[h % (sizeof kWords / sizeof kWords[0])];
    if (used + static_cast<int>(word.size()) + 1 > length) break;
    const int colour = static_cast<int>((h >> 8) % 8);
    if (colour == 0) {
      out += "\x1b[32m" + word + "\x1b[0m ";
    } else if (colour == 1) {
      out += "\x1b[1;31m" + word + "\x1b[0m ";
    } else {
      out += word + " ";
    }
    used += static_cast<int>(word.size()) + 1;
  }
  return out;
}

// `text` (styled, `cells` wide) padded with spaces to `width` cells.
std::string Pad(const std::string& text, int cells, int width) {
  return text + std::string(static_cast<size_t>(width > cells ? width - cells : 0), ' ');
}

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The whole screen, `width` cells wide, with the pane showing output lines
// from `top` on.
std::string ScrolledView(uint64_t top, int width = kWidth) {
  const int paneWidth = width - kListWidth;  // the output pane, borders included
  std::string view;
  view += std::string(kBorder) + "\xe2\x95\xad" + Repeat("\xe2\x94\x80", kListWidth - 2) +
          "\xe2\x95\xae\xe2\x95\xad" + Repeat("\xe2\x94\x80", paneWidth - 2) + "\xe2\x95\xae" +
          std::string(kReset) + "\n";
  for (int row = 0; row < kPaneRows; ++row) {
    std::string item;
    if (row < 12) {
      item = " " + std::to_string(row + 1) + " \xe2\x97\x8f instance-" + std::to_string(row);
    }
    const int itemWidth = text::Width(item);
    view += std::string(kBorder) + "\xe2\x94\x82" + std::string(kReset) + std::string(kText) +
            Pad(item, itemWidth, kListWidth - 2) + std::string(kReset) + std::string(kBorder) +
            "\xe2\x94\x82" + std::string(kReset);
    const std::string line = OutputLine(top + static_cast<uint64_t>(row), paneWidth - 2);
    view += std::string(kBorder) + "\xe2\x94\x82" + std::string(kReset) +
            Pad(line, text::Width(line), paneWidth - 2) + std::string(kBorder) + "\xe2\x94\x82" +
            std::string(kReset) + "\n";
  }
  view +=
      "\x1b[1mn\x1b[0m new  \x1b[1mD\x1b[0m kill  \x1b[1menter\x1b[0m open  "
      "\x1b[1mtab\x1b[0m switch tab  \x1b[1m?\x1b[0m help  \x1b[1mq\x1b[0m quit";
  return view;
}

// Every line of `view` as the terminal shows it: sanitized, cut to the width.
std::vector<std::string> ShownLines(const std::string& view) {
  std::vector<std::string> lines;
  size_t begin = 0;
  while (true) {
    const size_t nl = view.find('\n', begin);
    const std::string_view raw = std::string_view(view).substr(
        begin, nl == std::string::npos ? std::string::npos : nl - begin);
    lines.push_back(FitLine(raw, kWidth).Text);
    if (nl == std::string::npos) break;
    begin = nl + 1;
  }
  return lines;
}

// The bytes of a frame that rewrites each changed line whole.
size_t WholeLineBytes(const std::vector<std::string>& before,
                      const std::vector<std::string>& after) {
  size_t bytes = std::string_view("\x1b[?2026h\x1b[?2026l").size();
  for (size_t row = 0; row < after.size(); ++row) {
    if (row < before.size() && before[row] == after[row]) continue;
    bytes += ("\x1b[" + std::to_string(row + 1) + ";1H").size();
    bytes += after[row].size();
    if (text::Width(after[row]) < kWidth) bytes += std::string_view("\x1b[0m\x1b[K").size();
  }
  return bytes;
}

// The frames of the scroll, made before timing starts.
const std::vector<std::string>& ScrollFrames() {
  static const std::vector<std::string> kFrames = [] {
    std::vector<std::string> f;
    for (uint64_t top = 0; top < 256; ++top) f.push_back(ScrolledView(top));
    return f;
  }();
  return kFrames;
}

void BmScrollingPane(benchmark::State& state) {
  const auto& frames = ScrollFrames();
  Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(frames[0]);
  renderer.Commit();
  size_t next = 1;
  size_t bytes = 0;
  for (auto _ : state) {
    // Every frame but the one that wraps around is a scroll by one line.
    std::string frame = renderer.Render(frames[next]);
    renderer.Commit();
    next = (next + 1) % frames.size();
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmScrollingPane);

// The same frames rewritten whole line by line (only its bytes_per_frame
// counter is of interest).
void BmScrollingPaneWholeLines(benchmark::State& state) {
  const auto& frames = ScrollFrames();
  std::vector<std::vector<std::string>> shown;
  for (const auto& f : frames) shown.push_back(ShownLines(f));
  size_t next = 1;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes += WholeLineBytes(shown[(next + shown.size() - 1) % shown.size()], shown[next]);
    next = (next + 1) % shown.size();
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmScrollingPaneWholeLines);

// A resize by one column and back, frame after frame, with the screen made
// again for each width: every line but the hint bar differs from the last
// frame's, so it is laid out anew, and the screen is repainted.
void BmResizeRelaidScreen(benchmark::State& state) {
  const std::string wide = ScrolledView(0, kWidth);
  const std::string narrow = ScrolledView(0, kWidth - 1);
  Renderer renderer;
  bool narrowNext = true;
  size_t bytes = 0;
  for (auto _ : state) {
    renderer.Resize(narrowNext ? kWidth - 1 : kWidth, kHeight);
    std::string frame = renderer.Render(narrowNext ? narrow : wide);
    renderer.Commit();
    narrowNext = !narrowNext;
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmResizeRelaidScreen);

}  // namespace
}  // namespace corvalith::term
