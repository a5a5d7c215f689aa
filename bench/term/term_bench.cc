// Key-to-frame cost of the runtime's pure layers (decoder, a trivial model's
// update and view, renderer), and the bytes written per frame.
#include <benchmark/benchmark.h>

#include <string>
#include <variant>

#include "term/input.h"
#include "term/program.h"
#include "term/renderer.h"

namespace corvalith::term {
namespace {

// Drives the layers in one process with no terminal: bytes enter InputDecoder::Feed, its key
// messages go to ListModel::Update, and the string from View goes to Renderer::Render. The key and
// unchanged-frame cases paint and commit a first frame before the loop, which keeps the initial
// full paint out of the time and the byte count. The decoder cases stop after Feed and report
// input bytes per second.
constexpr int kWidth = 120;
constexpr int kHeight = 40;

// A list of rows with a highlighted selection that j/k move, drawn with
// 24-bit colours like the monitor's screen.
using ListMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg>;

class ListModel : public Model<ListMsg> {
 public:
  Cmd<ListMsg> Init() override { return {}; }
  Cmd<ListMsg> Update(const ListMsg& msg) override {
    if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      if (k->Name == "j" || k->Name == "down") selected_ = (selected_ + 1) % (kHeight - 2);
      // Adding 37 steps back by one modulo 38 without a negative operand: 5 gives 42 % 38 = 4, and
      // 0 wraps to 37.
      if (k->Name == "k") selected_ = (selected_ + kHeight - 3) % (kHeight - 2);
    }
    return {};
  }
  std::string View() override {
    std::string view;
    // A plain row takes 19 + 118 + 5 = 142 bytes and the selected one 159, so 160 a line spares
    // the string from reallocating.
    view.reserve(kHeight * (kWidth + 40));
    for (int row = 0; row < kHeight - 1; ++row) {
      const bool sel = row == selected_;
      view += sel ? "\x1b[1;38;2;255;255;255;48;2;60;60;120m" : "\x1b[38;2;180;180;180m";
      std::string text = " instance-" + std::to_string(row) + "  running  \xe2\x97\x8f  ";
      // resize counts bytes, and the dot is one character in three bytes, so the 118 bytes hold
      // 116 characters.
      text.resize(kWidth - 2, '.');
      view += text;
      view += "\x1b[0m\n";
    }
    // No newline follows: 39 rows and this line make exactly kHeight lines.
    view += "n new  D kill  enter open  tab switch tab  ? help  q quit";
    return view;
  }

 private:
  int selected_ = 0;
};

void BmKeyToFrame(benchmark::State& state) {
  ListModel model;
  InputDecoder decoder;
  Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(model.View());
  renderer.Commit();
  size_t bytes = 0;
  for (auto _ : state) {
    // std::get throws on any message but a key, so the input fed here must decode to keys alone.
    for (const auto& msg : decoder.Feed("j")) model.Update(std::get<KeyMsg>(msg));
    std::string frame = renderer.Render(model.View());
    renderer.Commit();
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmKeyToFrame);

void BmKeyToFrameEscapeSequence(benchmark::State& state) {
  ListModel model;
  InputDecoder decoder;
  Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(model.View());
  renderer.Commit();
  for (auto _ : state) {
    // ESC [ B is the down arrow, the counterpart of the model's "down" case; against BmKeyToFrame
    // this shows the cost of decoding a sequence instead of a letter.
    for (const auto& msg : decoder.Feed("\x1b[B")) model.Update(std::get<KeyMsg>(msg));
    std::string frame = renderer.Render(model.View());
    renderer.Commit();
    benchmark::DoNotOptimize(frame);
  }
}
BENCHMARK(BmKeyToFrameEscapeSequence);

void BmUnchangedFrame(benchmark::State& state) {
  ListModel model;
  Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(model.View());
  renderer.Commit();
  size_t bytes = 0;
  for (auto _ : state) {
    // View runs inside the loop, so building the string is timed along with finding that nothing
    // changed.
    std::string frame = renderer.Render(model.View());
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmUnchangedFrame);

// A resize by one column and back with the same view: the screen is
// repainted (the lines, narrower than either width, need no new layout).
void BmResizeRepaint(benchmark::State& state) {
  ListModel model;
  Renderer renderer;
  const std::string view = model.View();
  size_t bytes = 0;
  int width = kWidth;
  for (auto _ : state) {
    // The first iteration goes to 119 columns, then the width alternates with 120, so no two
    // successive frames share a size.
    width = width == kWidth ? kWidth - 1 : kWidth;
    renderer.Resize(width, kHeight);
    std::string frame = renderer.Render(view);
    renderer.Commit();
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(BmResizeRepaint);

void BmDecodeMixedInput(benchmark::State& state) {
  std::string input;
  for (int i = 0; i < 64; ++i) {
    input +=
        "jk\x1b[A\x1b[1;2B\x1b[<0;12;7M\x1b[<0;12;7m\xc3\xa9\r\x1b"
        "x";
  }
  input += "\x1b[200~" + std::string(1024, 'p') + "\x1b[201~";
  // One decoder can serve all iterations because the 3,340-byte input (64 * 36 + 1,036) closes its
  // paste and leaves no sequence open for the next Feed.
  InputDecoder decoder;
  for (auto _ : state) {
    auto msgs = decoder.Feed(input);
    benchmark::DoNotOptimize(msgs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(input.size()));
}
BENCHMARK(BmDecodeMixedInput);

// An escape sequence that never ends (4 MiB of parameter bytes after
// "ESC ["), arriving in reads of 4 KiB, followed by one key.
void BmDecodeUnterminatedSequence(benchmark::State& state) {
  // The digit 1 is a parameter byte, which cannot end the sequence, so it stays open through all
  // 1,024 chunks.
  const std::string chunk(4096, '1');
  constexpr size_t kTotal = 4 << 20;
  size_t keys = 0;
  for (auto _ : state) {
    // A new decoder for each iteration keeps one run's pending input out of the next.
    InputDecoder decoder;
    decoder.Feed("\x1b[");
    for (size_t fed = 0; fed < kTotal; fed += chunk.size()) keys += decoder.Feed(chunk).size();
    // The tilde is a final byte and ends the sequence; the letter after it is ordinary input
    // again.
    keys += decoder.Feed("~a").size();
  }
  benchmark::DoNotOptimize(keys);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BmDecodeUnterminatedSequence)->Unit(benchmark::kMillisecond);

// A large paste (1 MiB) arriving in reads of 4 KiB.
void BmDecodeLargePaste(benchmark::State& state) {
  // The chunk has no ESC, so nothing in the 256 reads can be taken for the start of the closing
  // marker.
  const std::string chunk(4096, 'p');
  constexpr size_t kTotal = 1 << 20;
  size_t keys = 0;
  for (auto _ : state) {
    InputDecoder decoder;
    decoder.Feed("\x1b[200~");
    for (size_t fed = 0; fed < kTotal; fed += chunk.size()) keys += decoder.Feed(chunk).size();
    keys += decoder.Feed("\x1b[201~").size();
  }
  benchmark::DoNotOptimize(keys);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kTotal));
}
BENCHMARK(BmDecodeLargePaste)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvalith::term
