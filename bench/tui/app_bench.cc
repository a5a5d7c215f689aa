// The monitor model's own cost at 200 x 50 with 10 instances, over a command
// runner that answers at once, so only the model's work is timed:
//   - a tick with the Preview tab shown: Update(TickMsg), the capture
//     command it yields, Update(LiveTextMsg) and View, with a 50-line
//     coloured pane that stays the same or changes on every tick; and the
//     same with the frame the renderer makes of it (bytes per tick);
//   - a tick on which the Diff tab's 1,000 changed lines are taken again
//     (Diff's parsing, FormatDiff, fitting and View), and its parts: the
//     formatting (background) and the Update and View it costs the loop;
//   - a key press (j or k) to its frames with the preview showing: the
//     frame with the new selection, then the one with its captured pane;
//   - a tick after the terminal was resized: the window-size message, the
//     tick (which resizes the selected agent's window to the preview and
//     captures its pane) and View;
//   - a tick of a monitor of many records: 5,000 paused ones (each counted
//     once before), or 1,000 live agents with a session check every fourth
//     tick, and what a paused record costs the monitor's heap.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "exec/executor.h"
#include "exec/local_host.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "style/width.h"
#include "term/renderer.h"
#include "tui/app.h"
#include "tui/diffview.h"
#include "tui/update_steps.h"
#include "worktree/changes.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvalith::tui {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 200;
constexpr int kHeight = 50;
constexpr int kInstances = 10;

// A command runner that starts nothing: each call is answered by `answer`
// from the program's name and arguments, and counted. Calls come from the
// benchmark's own thread only.
class BenchExecutor : public exec::Executor {
 public:
  using Answer = std::function<exec::Result(const std::string&, const std::vector<std::string>&)>;
  explicit BenchExecutor(Answer answer) : answer_(std::move(answer)) {}

  Expected<exec::Result> Run(const Context&, const std::string& name,
                             const std::vector<std::string>& args) override {
    ++Calls;
    if (name == "tmux" && !args.empty() && args[0] == "resize-window") ++Resizes;
    if (name == "git" && std::find(args.begin(), args.end(), "--numstat") != args.end()) ++Counts;
    return answer_(name, args);
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string&, const std::string& name,
                                const std::vector<std::string>& args) override {
    return Run(ctx, name, args);
  }

  long Calls = 0;
  long Resizes = 0;  // resize-window runs
  long Counts = 0;   // line counts (git diff --numstat runs)

 private:
  Answer answer_;
};

// Whether the screen shows `text` (colours aside).
bool Shows(App& app, const std::string& text) {
  return style::StripAnsi(app.View()).find(text) != std::string::npos;
}

bool StartsWith(const std::vector<std::string>& args, std::initializer_list<const char*> prefix) {
  if (args.size() < prefix.size()) return false;
  size_t i = 0;
  for (const char* p : prefix) {
    if (args[i++] != p) return false;
  }
  return true;
}

// What `tmux capture-pane -p -e` gives for an agent at work in a 50-line
// pane: a boxed prompt, tool calls with 24-bit colours and glyphs, some
// dimmed output and a few blank lines at the bottom. `stamp` changes one
// line, as a spinner or a counter does.
std::string AgentPane(long stamp) {
  std::string pane;
  pane += "\x1b[38;2;215;119;87m╭──────────────────────────────────────────────────╮\x1b[39m\n";
  pane +=
      "\x1b[38;2;215;119;87m│\x1b[39m \x1b[1m✻ Welcome\x1b[22m to the agent                        "
      " "
      "\x1b[38;2;215;119;87m│\x1b[39m\n";
  pane += "\x1b[38;2;215;119;87m╰──────────────────────────────────────────────────╯\x1b[39m\n";
  for (int i = 0; i < 38; ++i) {
    switch (i % 4) {
      case 0:
        pane += "\x1b[38;2;120;200;120m⏺\x1b[39m \x1b[1mRead\x1b[22m(src/parser/lexer_" +
                std::to_string(i) + ".cc)\n";
        break;
      case 1:
        pane +=
            "  ⎿  \x1b[2mRead " + std::to_string(100 + i) + " lines (ctrl+r to expand)\x1b[22m\n";
        break;
      case 2:
        pane +=
            "\x1b[38;2;255;255;255m⏺\x1b[39m The tokenizer keeps a lookahead of one "
            "character; I will change \x1b[38;2;177;185;249mNextToken\x1b[39m so that "
            "it returns a view into the buffer instead of a copy.\n";
        break;
      default:
        pane +=
            "  \x1b[48;2;34;60;34m+      return Token{kind, std::string_view(buf_).substr(start, "
            "pos_ - start)};\x1b[49m\n";
        break;
    }
  }
  pane += "\x1b[38;2;215;119;87m✶\x1b[39m Thinking… (" + std::to_string(stamp % 1000) +
          "s · ↑ 2.1k tokens · esc to interrupt)\n";
  pane +=
      "\x1b[2m╭────────────────────────────────────────────────────────────────────────╮"
      "\x1b[22m\n";
  pane +=
      "\x1b[2m│\x1b[22m > \x1b[7m \x1b[27m                                                  "
      "                  \x1b[2m│\x1b[22m\n";
  pane +=
      "\x1b[2m╰────────────────────────────────────────────────────────────────────────╯"
      "\x1b[22m\n";
  pane += "  \x1b[2m? for shortcuts\x1b[22m\n";
  for (int i = 0; i < 4; ++i) pane += "\n";
  return pane;
}

// git's diff of one file whose 500 lines were all rewritten: 1,000 changed
// lines in 10 hunks.
std::string ThousandLineDiff() {
  std::string text =
      "diff --git a/src/parser/lexer.cc b/src/parser/lexer.cc\n"
      "index 3b18e51..9a2c4f0 100644\n"
      "--- a/src/parser/lexer.cc\n"
      "+++ b/src/parser/lexer.cc\n";
  for (int h = 0; h < 10; ++h) {
    const std::string at = std::to_string(h * 50 + 1);
    text += "@@ -" + at + ",50 +" + at + ",50 @@ namespace parser {\n";
    for (int i = 0; i < 50; ++i) {
      text += "-  const std::string token_" + std::to_string(h * 50 + i) +
              " = buffer.substr(start, length);  // copies\n";
    }
    for (int i = 0; i < 50; ++i) {
      text += "+  const std::string_view token_" + std::to_string(h * 50 + i) +
              " = std::string_view(buffer).substr(start, length);\n";
    }
  }
  return text;
}

// That diff as the domain gives it: with git's summary line.
session::WorktreeDiff ThousandLineWorktreeDiff() {
  session::WorktreeDiff diff;
  diff.Text = ThousandLineDiff();
  diff.Summary = worktree::FormatDiffStat(worktree::ParseDiffStat(diff.Text));
  return diff;
}

// The records a Monitor starts with: `count` instances named feature-N of
// status `status`, with worktree directories made on disk when `onDisk`
// (else their paths are beside the repository, but empty).
struct Records {
  int Count = kInstances;
  session::Status Status = session::Status::Running;
  bool OnDisk = true;
};

// An App at 200 x 50 with 10 running instances (or `records`) read from the
// state file, the last one selected, their worktrees and the state file in
// a temporary directory removed at the end.
class Monitor {
 public:
  explicit Monitor(BenchExecutor::Answer answer, Records made = Records{})
      : executor_(std::make_shared<BenchExecutor>(std::move(answer))) {
    dir_ = fs::temp_directory_path() /
           ("corvalith-app-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
    Effects effects;
    // The repository beside the worktrees, so that they are its instances.
    effects.Domain = std::make_shared<const session::Manager>(
        std::make_shared<exec::LocalHost>(executor_), (dir_ / "app").string());
    effects.Saves = std::make_shared<session::SaveQueue>(
        std::make_shared<session::Store>((dir_ / "state.json").string()));
    app_ = std::make_unique<App>(
        InitialState((dir_ / "app").string(), "agent", style::Profile::TrueColor), effects);
    Drain(app_->Send(term::WindowSizeMsg{kWidth, kHeight}));
    heapBeforeLoad_ = HeapInUse();
    std::vector<session::Instance> records;
    for (int i = 0; i < made.Count; ++i) {
      session::Instance inst = session::NewInstance(Name(i), "", "agent");
      inst.TmuxSession = "qel_" + Name(i);
      // A worktree on disk, so that the Diff tab takes its diff.
      inst.WorktreePath = (dir_ / ("app-corvalith-" + Name(i))).string();
      if (made.OnDisk) fs::create_directories(inst.WorktreePath);
      inst.Status = made.Status;
      records.push_back(inst);
    }
    Drain(app_->Send(LoadedMsg{std::move(records)}));
    heapAfterLoad_ = HeapInUse();
    if (made.Count <= kInstances) {
      for (int i = 1; i < made.Count; ++i) Drain(app_->Send(term::KeyMsg{"j", "j"}));
    }
  }

  static std::string Name(int i) { return "feature-" + std::to_string(i); }

  // The bytes of the heap in use, where the C library tells them (0
  // elsewhere).
  static std::int64_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
    return static_cast<std::int64_t>(mallinfo2().uordblks);
#else
    return 0;
#endif
  }
  // What taking in the loaded records added to the heap.
  std::int64_t LoadedHeap() const { return heapAfterLoad_ - heapBeforeLoad_; }
  ~Monitor() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  App& Application() { return *app_; }
  long CallCount() const { return executor_->Calls; }
  const BenchExecutor& Runner() const { return *executor_; }

  // The next tick, `step` after the previous one.
  TickMsg Tick(std::chrono::milliseconds step = kTickPeriod) {
    now_ += step;
    return TickMsg{now_};
  }

  // Runs `cmd` as the runtime would, minus its timers: batches are opened,
  // ticks dropped, and every other command's message goes back to Update,
  // whose commands run in turn.
  void Drain(const Cmd& cmd, int depth = 4) {
    if (depth == 0) return;
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const auto& c : batch->Cmds) Drain(c, depth);
      return;
    }
    const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
    if (task == nullptr || !task->Run) return;
    if (std::optional<Msg> msg = task->Run()) Drain(app_->Update(*msg), depth - 1);
  }

 private:
  std::shared_ptr<BenchExecutor> executor_;
  std::unique_ptr<App> app_;
  fs::path dir_;
  std::int64_t heapBeforeLoad_ = 0;
  std::int64_t heapAfterLoad_ = 0;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// The size of the preview at 200 x 50, which the agents' windows have.
WindowSize PreviewSize() {
  State state = InitialState("/app", "agent", style::Profile::TrueColor);
  state.Width = kWidth;
  state.Height = kHeight;
  return AgentWindowSize(state);
}

// The capture of the selected pane, the session list (`sessions`
// instances alive, their windows at the preview's size) and the git calls
// of a Diff whose text is `diff`.
BenchExecutor::Answer Answers(const long* stamp, const std::string* diff,
                              int sessions = kInstances) {
  const WindowSize size = PreviewSize();
  const std::string cells = std::to_string(size.Width) + " " + std::to_string(size.Height);
  return [stamp, diff, sessions, cells](const std::string& name,
                                        const std::vector<std::string>& args) -> exec::Result {
    if (name == "tmux" && StartsWith(args, {"capture-pane"})) return {AgentPane(*stamp), "", 0};
    if (name == "tmux" && StartsWith(args, {"list-sessions"})) {
      std::string names;
      for (int i = 0; i < sessions; ++i) names += "qel_" + Monitor::Name(i) + "\n";
      return {names, "", 0};
    }
    if (name == "tmux" && StartsWith(args, {"list-panes"})) {
      // Every agent alive, and busy.
      const std::string now =
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
      std::string panes;
      for (int i = 0; i < sessions; ++i) {
        panes += now + " " + cells + " L qel_" + Monitor::Name(i) + "\n";
      }
      return {panes, "", 0};
    }
    if (name == "git" && (StartsWith(args, {"rev-parse"}) || StartsWith(args, {"merge-base"}))) {
      return {"4f1c2d9e8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e\n", "", 0};
    }
    if (name == "git" && StartsWith(args, {"diff"}) && diff != nullptr) return {*diff, "", 0};
    return {};
  };
}

// Arg 0: the pane is the same on every tick; 1: one line of it changes.
void PreviewTickBench(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr));
  size_t viewBytes = 0;
  for (auto _ : state) {
    if (changing) ++stamp;
    m.Drain(m.Application().Send(m.Tick()));
    std::string view = m.Application().View();
    viewBytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  if (!Shows(m.Application(), "esc to interrupt")) state.SkipWithError("the pane is not shown");
  state.counters["view_bytes"] = static_cast<double>(viewBytes);
}
BENCHMARK(PreviewTickBench)->ArgName("changing")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The same with the renderer's frame, as the runtime draws after the tick:
// the bytes it would write to the terminal per tick.
void PreviewTickFrameBench(benchmark::State& state) {
  const bool changing = state.range(0) != 0;
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr));
  term::Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(m.Application().View());
  renderer.Commit();
  size_t bytes = 0;
  for (auto _ : state) {
    if (changing) ++stamp;
    m.Drain(m.Application().Send(m.Tick()));
    std::string frame = renderer.Render(m.Application().View());
    renderer.Commit();
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  if (!Shows(m.Application(), "esc to interrupt")) state.SkipWithError("the pane is not shown");
  state.counters["bytes_per_tick"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(PreviewTickFrameBench)
    ->ArgName("changing")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// A tick on which the diff is due again (its 2 s have passed): Diff over
// the runner (parsing the counts of 1,000 lines), FormatDiff, the
// LiveTextMsg's Update (fitting) and View.
void DiffTickBench(benchmark::State& state) {
  long stamp = 0;
  const std::string diff = ThousandLineDiff();
  Monitor m(Answers(&stamp, &diff));
  m.Drain(m.Application().Send(term::KeyMsg{"tab", ""}));  // Diff
  for (auto _ : state) {
    m.Drain(m.Application().Send(m.Tick(kDiffPeriod)));
    benchmark::DoNotOptimize(m.Application().View());
  }
  // The tab opens at the diff's top.
  if (!Shows(m.Application(), "token_0 =")) state.SkipWithError("the diff is not shown");
  state.counters["diff_lines"] = 1000;
}
BENCHMARK(DiffTickBench)->Unit(benchmark::kMicrosecond);

// The diff's formatting alone, which runs in the background command.
void FormatDiffBench(benchmark::State& state) {
  const session::WorktreeDiff diff = ThousandLineWorktreeDiff();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = FormatDiff(diff, style::Profile::TrueColor);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(FormatDiffBench)->Unit(benchmark::kMicrosecond);

// What a diff result costs the event loop: Update(LiveTextMsg) with the
// formatted text (fitting it to the panel) and View.
void DiffApplyBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr));
  m.Drain(m.Application().Send(term::KeyMsg{"tab", ""}));  // Diff
  const session::WorktreeDiff diff = ThousandLineWorktreeDiff();
  const State& s = m.Application().GetState();
  const Msg result = LiveTextMsg{s.Entries[static_cast<size_t>(s.Selected)].Id, Tab::Diff,
                                 FormatDiff(diff, style::Profile::TrueColor)};
  for (auto _ : state) {
    m.Application().Send(result);
    benchmark::DoNotOptimize(m.Application().View());
  }
  // The tab opens at the diff's top.
  if (!Shows(m.Application(), "token_0 =")) state.SkipWithError("the diff is not shown");
}
BENCHMARK(DiffApplyBench)->Unit(benchmark::kMicrosecond);

// A key that moves the selection (j and k in turn) with the preview shown:
// the frame with the new row selected and the preview emptied, then the
// capture of the new instance's pane and the frame that shows it.
void KeyToFrameBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr));
  m.Drain(m.Application().Send(term::KeyMsg{"k", "k"}));
  term::Renderer renderer;
  renderer.Resize(kWidth, kHeight);
  renderer.Render(m.Application().View());
  renderer.Commit();
  size_t bytes = 0;
  bool down = true;
  for (auto _ : state) {
    const std::string key = down ? "j" : "k";
    down = !down;
    Cmd capture = m.Application().Send(term::KeyMsg{key, key});
    std::string frame = renderer.Render(m.Application().View());
    renderer.Commit();
    bytes += frame.size();
    m.Drain(capture);
    frame = renderer.Render(m.Application().View());
    renderer.Commit();
    bytes += frame.size();
    benchmark::DoNotOptimize(frame);
  }
  if (!Shows(m.Application(), "esc to interrupt")) state.SkipWithError("the pane is not shown");
  state.counters["bytes_per_key"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
}
BENCHMARK(KeyToFrameBench)->Unit(benchmark::kMicrosecond);

// The terminal resized (one line more or less each time), then the tick:
// Update(WindowSizeMsg), Update(TickMsg) with the commands it yields (the
// resize of every agent's window, in one command over the runner that
// answers at once; the capture; the line counts when due) and View.
void PreviewResizeTickBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr));
  const long callsBefore = m.CallCount();
  const long resizesBefore = m.Runner().Resizes;
  const long countsBefore = m.Runner().Counts;
  bool tall = true;
  for (auto _ : state) {
    tall = !tall;
    m.Drain(m.Application().Send(term::WindowSizeMsg{kWidth, tall ? kHeight : kHeight - 1}));
    m.Drain(m.Application().Send(m.Tick()));
    benchmark::DoNotOptimize(m.Application().View());
  }
  if (!Shows(m.Application(), "esc to interrupt")) state.SkipWithError("the pane is not shown");
  const auto perTick = [&](long n) {
    return benchmark::Counter(static_cast<double>(n) / static_cast<double>(state.iterations()));
  };
  state.counters["programs_per_tick"] = perTick(m.CallCount() - callsBefore);
  state.counters["resizes_per_tick"] = perTick(m.Runner().Resizes - resizesBefore);
  state.counters["counts_per_tick"] = perTick(m.Runner().Counts - countsBefore);
}
BENCHMARK(PreviewResizeTickBench)->Unit(benchmark::kMicrosecond);

// A tick of an idle monitor of 5,000 paused records, each counted once
// before (their worktrees are gone): Update(TickMsg) with what it starts,
// and View. A paused record is to cost a tick nothing.
void PausedTickBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr, 0), Records{5000, session::Status::Paused, false});
  // Four counts a tick, until every record has had its one.
  for (int i = 0; i < 5000 / kMaxLineCounts + 10; ++i) m.Drain(m.Application().Send(m.Tick()));
  const long callsBefore = m.CallCount();
  for (auto _ : state) {
    m.Drain(m.Application().Send(m.Tick()));
    benchmark::DoNotOptimize(m.Application().View());
  }
  if (!Shows(m.Application(), "feature-0")) state.SkipWithError("the list is not shown");
  state.counters["programs_per_tick"] = benchmark::Counter(
      static_cast<double>(m.CallCount() - callsBefore) / static_cast<double>(state.iterations()));
  state.counters["attended"] = static_cast<double>(m.Application().GetState().Attended.size());
}
BENCHMARK(PausedTickBench)->Unit(benchmark::kMicrosecond);

// The same idle monitor's tick as the runtime runs it: App::Update, whose
// look at the screen drawn last (ViewInputs) finds nothing new to draw, and
// a frame only when it does. What an idle monitor pays a tick for its list.
void PausedQuietTickBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr, 0), Records{5000, session::Status::Paused, false});
  for (int i = 0; i < 5000 / kMaxLineCounts + 10; ++i) m.Drain(m.Application().Update(m.Tick()));
  benchmark::DoNotOptimize(m.Application().View());
  long frames = 0;
  for (auto _ : state) {
    m.Drain(m.Application().Update(m.Tick()));
    if (m.Application().ViewChanged()) {
      ++frames;
      benchmark::DoNotOptimize(m.Application().View());
    }
  }
  if (!Shows(m.Application(), "feature-0")) state.SkipWithError("the list is not shown");
  state.counters["frames_per_tick"] =
      benchmark::Counter(static_cast<double>(frames) / static_cast<double>(state.iterations()));
}
BENCHMARK(PausedQuietTickBench)->Unit(benchmark::kMicrosecond);

// The same tick's Update alone (what the model itself does on a tick,
// without the screen): tui::Update over a State of 5,000 paused records,
// each counted once before, and the commands it starts.
void PausedTickUpdateBench(benchmark::State& state) {
  long stamp = 0;
  auto executor = std::make_shared<BenchExecutor>(Answers(&stamp, nullptr, 0));
  const fs::path dir = fs::temp_directory_path() / "corvalith-app-bench-update";
  Effects effects;
  effects.Domain = std::make_shared<const session::Manager>(
      std::make_shared<exec::LocalHost>(executor), (dir / "app").string());
  State model = InitialState((dir / "app").string(), "agent", style::Profile::TrueColor);
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  model.Now = now;
  // Runs what `cmd` starts, as Monitor::Drain does, on the bare State.
  std::function<void(const Cmd&, int)> drain = [&](const Cmd& cmd, int depth) {
    if (depth == 0) return;
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const auto& c : batch->Cmds) drain(c, depth);
      return;
    }
    const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
    if (task == nullptr || !task->Run) return;
    if (std::optional<Msg> msg = task->Run()) drain(Update(model, *msg, effects), depth - 1);
  };
  drain(Update(model, term::WindowSizeMsg{kWidth, kHeight}, effects), 4);
  std::vector<session::Instance> records;
  for (int i = 0; i < 5000; ++i) {
    session::Instance inst = session::NewInstance(Monitor::Name(i), "", "agent");
    inst.TmuxSession = "qel_" + Monitor::Name(i);
    inst.WorktreePath = (dir / ("app-corvalith-" + Monitor::Name(i))).string();
    inst.Status = session::Status::Paused;
    records.push_back(inst);
  }
  drain(Update(model, LoadedMsg{std::move(records)}, effects), 4);
  for (int i = 0; i < 5000 / kMaxLineCounts + 10; ++i) {
    drain(Update(model, TickMsg{now += kTickPeriod}, effects), 4);
  }
  const long callsBefore = executor->Calls;
  for (auto _ : state) drain(Update(model, TickMsg{now += kTickPeriod}, effects), 4);
  state.counters["programs_per_tick"] = benchmark::Counter(
      static_cast<double>(executor->Calls - callsBefore) / static_cast<double>(state.iterations()));
}
BENCHMARK(PausedTickUpdateBench)->Unit(benchmark::kMicrosecond);

// A tick of a monitor of 1,000 live agents, whose session check (every
// fourth tick) hears of every one: Update(TickMsg), the check's answer
// taken in, and View; the line counts, whose worktrees are gone, cost no
// program.
void LiveTickBench(benchmark::State& state) {
  long stamp = 0;
  Monitor m(Answers(&stamp, nullptr, 1000), Records{1000, session::Status::Running, false});
  const long resizesBefore = m.Runner().Resizes;
  for (auto _ : state) {
    m.Drain(m.Application().Send(m.Tick()));
    benchmark::DoNotOptimize(m.Application().View());
  }
  if (!Shows(m.Application(), "feature-0")) state.SkipWithError("the list is not shown");
  state.counters["resizes_per_tick"] =
      benchmark::Counter(static_cast<double>(m.Runner().Resizes - resizesBefore) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(LiveTickBench)->Unit(benchmark::kMicrosecond);

// What 5,000 paused records, loaded, cost the monitor's heap (its State:
// the entries and their records; not the state file's store), in bytes a
// record, where the C library tells the heap's use.
void PausedHeapBench(benchmark::State& state) {
  constexpr int kRecords = 5000;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    long stamp = 0;
    Monitor m(Answers(&stamp, nullptr, 0), Records{kRecords, session::Status::Paused, false});
    bytes = m.LoadedHeap();
  }
  if (Monitor::HeapInUse() == 0) state.SkipWithError("the heap's use is not known here");
  state.counters["heap_bytes_per_record"] = static_cast<double>(bytes) / kRecords;
}
BENCHMARK(PausedHeapBench)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace corvalith::tui
