// Composing the whole monitor screen at 200 x 50, the work done for every
// frame, with 10, 45 (a full list), 100 and 1,000 instances (the selection
// in the middle, so the list is scrolled for the larger counts), with and
// without an agent's pane on the Preview. And how many frames the monitor
// composes in a busy run under the runtime: one agent printing, the ticks,
// captures, session checks and line counts going, a key now and then.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "exec/executor.h"
#include "exec/local_host.h"
#include "session/lifecycle.h"
#include "session/persistence.h"
#include "session/save_queue.h"
#include "term/program.h"
#include "tui/app.h"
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

// What `tmux capture-pane -p -e` gives for an agent at work in a 45-line
// pane, as the monitor keeps it (SGR only): tool calls in 24-bit colours
// with glyphs, dimmed output, a boxed prompt and blank lines at the bottom.
std::string AgentPane() {
  std::string pane;
  for (int i = 0; i < 34; ++i) {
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
            "\x1b[38;2;255;255;255m⏺\x1b[39m The tokenizer keeps a lookahead of one character; I "
            "will change \x1b[38;2;177;185;249mNextToken\x1b[39m so that it returns a view into "
            "the "
            "buffer instead of a copy.\n";
        break;
      default:
        pane +=
            "  \x1b[48;2;34;60;34m+      return Token{kind, std::string_view(buf_).substr(start, "
            "pos_ - start)};\x1b[49m\n";
        break;
    }
  }
  pane += "\x1b[38;2;215;119;87m✶\x1b[39m Thinking… (12s · ↑ 2.1k tokens · esc to interrupt)\n";
  pane += "\x1b[2m╭──────────────────────────────────────────────────╮\x1b[22m\n";
  pane +=
      "\x1b[2m│\x1b[22m > \x1b[7m \x1b[27m                                              "
      "\x1b[2m│\x1b[22m\n";
  pane += "\x1b[2m╰──────────────────────────────────────────────────╯\x1b[22m\n";
  pane += "  \x1b[2m? for shortcuts\x1b[22m\n";
  for (int i = 0; i < 4; ++i) pane += "\n";
  return pane;
}

// The screen of MakeScreen(n) with the selected agent at work: its pane on
// the Preview, and lines changed on every third branch.
State MakeBusyScreen(int n) {
  State state = MakeScreen(n);
  for (int i = 0; i < n; i += 3) state.Entries[static_cast<std::size_t>(i)].Lines = {12 * i, i};
  Entry& selected = state.Entries[static_cast<std::size_t>(state.Selected)];
  selected.EditRecord().Status = session::Status::Running;
  state.Live.For = selected.Id;
  state.Live.Preview = AgentPane();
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
BENCHMARK(ComposeViewBench)->Arg(10)->Arg(45)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The same with an agent printing on the Preview: the frame the monitor
// composes most often.
void ComposeBusyViewBench(benchmark::State& bench) {
  const State screen = MakeBusyScreen(static_cast<int>(bench.range(0)));
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string view = View(screen);
    bytes = view.size();
    benchmark::DoNotOptimize(view);
  }
  bench.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(ComposeBusyViewBench)->Arg(10)->Arg(45)->Unit(benchmark::kMicrosecond);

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

// --- A busy run under the runtime ------------------------------------------

namespace fs = std::filesystem;

constexpr int kBusyInstances = 10;
constexpr std::string_view kPrinting = "qel_feature-0";  // the agent at work

// The seconds since the epoch now.
std::int64_t UnixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The programs the monitor runs, answered at once from its own threads: the
// agent of kPrinting prints a line a second (its pane and its activity say
// so), the others have been quiet since the run began; the repository's
// commits are a fixed one and no branch changed a line.
class BusyPrograms : public exec::Executor {
 public:
  Expected<exec::Result> Run(const Context&, const std::string& name,
                             const std::vector<std::string>& args) override {
    if (name == "tmux" && !args.empty() && args[0] == "capture-pane") {
      const bool printing = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.find(kPrinting) != std::string::npos;
      });
      return exec::Result{Pane(printing ? UnixNow() - start_ : 0), "", 0};
    }
    if (name == "tmux" && !args.empty() && args[0] == "list-sessions") {
      // By name, and with whether the pane is dead when that is asked.
      const bool dead = std::any_of(args.begin(), args.end(), [](const std::string& a) {
        return a.find("pane_dead") != std::string::npos;
      });
      std::string names;
      for (int i = 0; i < kBusyInstances; ++i) {
        names += "qel_feature-" + std::to_string(i) + (dead ? " 0\n" : "\n");
      }
      return exec::Result{names, "", 0};
    }
    if (name == "tmux" && !args.empty() && args[0] == "list-panes") {
      // Activity, window size, alive, session.
      std::string panes;
      for (int i = 0; i < kBusyInstances; ++i) {
        const std::int64_t active = i == 0 ? UnixNow() : start_;
        panes += std::to_string(active) + " 136 45 L qel_feature-" + std::to_string(i) + "\n";
      }
      return exec::Result{panes, "", 0};
    }
    if (name == "git" && !args.empty() && (args[0] == "rev-parse" || args[0] == "merge-base")) {
      return exec::Result{"4f1c2d9e8b7a6f5e4d3c2b1a0f9e8d7c6b5a4f3e\n", "", 0};
    }
    return exec::Result{};
  }
  Expected<exec::Result> RunDir(const Context& ctx, const std::string&, const std::string& name,
                                const std::vector<std::string>& args) override {
    return Run(ctx, name, args);
  }

 private:
  // The pane of an agent that printed `lines` lines of its work so far.
  static std::string Pane(std::int64_t lines) {
    std::string pane = AgentPane();
    for (std::int64_t i = 0; i < lines % 20; ++i) {
      pane += "\x1b[38;2;120;200;120m⏺\x1b[39m step " + std::to_string(i) + "\n";
    }
    return pane;
  }

  const std::int64_t start_ = UnixNow();
};

// The monitor as the runtime's model, counting what it is given and the
// frames it composes. With `honoured` false it tells the runtime that every
// Update changed the screen, as the runtime took it before it asked.
class CountedMonitor : public term::Model<Msg> {
 public:
  CountedMonitor(App& app, bool honoured) : app_(app), honoured_(honoured) {}

  Cmd Init() override { return app_.Init(); }
  Cmd Update(const Msg& msg) override {
    if (std::holds_alternative<LiveTextMsg>(msg)) ++Captures;
    if (std::holds_alternative<TickMsg>(msg)) ++Ticks;
    if (std::holds_alternative<term::KeyMsg>(msg)) ++Keys;
    return app_.Update(msg);
  }
  std::string View() override {
    ++Frames;
    return app_.View();
  }
  bool ViewChanged() const override { return !honoured_ || app_.ViewChanged(); }

  int Frames = 0, Captures = 0, Ticks = 0, Keys = 0;

 private:
  App& app_;
  const bool honoured_;
};

// Runs `cmd` before the runtime starts, as the runtime would (no timers).
void RunNow(App& app, const Cmd& cmd) {
  if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
    for (const auto& c : batch->Cmds) RunNow(app, c);
    return;
  }
  const auto* task = std::get_if<term::Task<Msg>>(&cmd.Value);
  if (task == nullptr || !task->Run) return;
  if (std::optional<Msg> msg = task->Run()) RunNow(app, app.Send(*msg));
}

// Arg 0: the seconds the run lasts; arg 1: 1 when the runtime asks the
// monitor whether an Update changed the screen, 0 when it takes every one
// to (as before it asked). The monitor's 10 instances (the first one's
// agent printing) live in a temporary directory, its terminal is a pair of
// pipes; the keys j and k are typed one second apart every four seconds.
void BusyRunFramesBench(benchmark::State& bench) {
  const auto seconds = std::chrono::seconds(bench.range(0));
  const bool honoured = bench.range(1) != 0;
  for (auto _ : bench) {
    const fs::path dir = fs::temp_directory_path() /
                         ("corvalith-busy-bench-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir);
    Effects effects;
    effects.Domain = std::make_shared<const session::Manager>(
        std::make_shared<exec::LocalHost>(std::make_shared<BusyPrograms>()),
        (dir / "app").string());
    effects.Saves = std::make_shared<session::SaveQueue>(
        std::make_shared<session::Store>((dir / "state.json").string()));
    App app(InitialState((dir / "app").string(), "agent", style::Profile::TrueColor), effects);
    std::vector<session::Instance> records;
    for (int i = 0; i < kBusyInstances; ++i) {
      const std::string name = "feature-" + std::to_string(i);
      session::Instance inst = session::NewInstance(name, "", "agent");
      inst.TmuxSession = "qel_" + name;
      inst.WorktreePath = (dir / ("app-corvalith-" + name)).string();
      fs::create_directories(inst.WorktreePath);
      inst.Status = session::Status::Running;
      records.push_back(inst);
    }
    RunNow(app, app.Send(LoadedMsg{records}));

    int input[2];
    int output[2];
    if (pipe(input) != 0 || pipe(output) != 0) {
      bench.SkipWithError("no pipes");
      return;
    }
    std::atomic<long> written{0};
    std::thread drain([fd = output[0], &written] {
      char buf[1 << 16];
      ssize_t n = 0;
      while ((n = read(fd, buf, sizeof buf)) > 0) written += n;
    });
    std::thread typist([fd = input[1], seconds] {
      const auto start = std::chrono::steady_clock::now();
      const auto type = [fd](const char* key) { (void)!write(fd, key, 1); };
      for (auto at = std::chrono::seconds(3); at + std::chrono::seconds(1) < seconds;
           at += std::chrono::seconds(4)) {
        std::this_thread::sleep_until(start + at);
        type("j");
        std::this_thread::sleep_until(start + at + std::chrono::seconds(1));
        type("k");
      }
      std::this_thread::sleep_until(start + seconds);
      type("q");
    });

    CountedMonitor monitor(app, honoured);
    term::Options options;
    options.InputFd = input[0];
    options.OutputFd = output[1];
    options.FallbackWidth = 200;
    options.FallbackHeight = 50;
    options.HandleSignals = false;
    const Expected<void> ran = term::Run(monitor, options);
    typist.join();
    close(output[1]);
    drain.join();
    close(output[0]);
    close(input[0]);
    close(input[1]);
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!ran) {
      bench.SkipWithError(ran.error().Message().c_str());
      return;
    }
    bench.counters["frames"] = monitor.Frames;
    bench.counters["captures"] = monitor.Captures;
    bench.counters["ticks"] = monitor.Ticks;
    bench.counters["keys"] = monitor.Keys;
    bench.counters["frames_per_capture"] =
        monitor.Captures > 0 ? static_cast<double>(monitor.Frames) / monitor.Captures : 0;
    bench.counters["bytes_written"] = static_cast<double>(written.load());
  }
}
BENCHMARK(BusyRunFramesBench)
    ->ArgNames({"seconds", "asked"})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace corvalith::tui
