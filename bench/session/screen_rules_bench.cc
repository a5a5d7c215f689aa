// Reading an agent's state from the 12 last lines of its pane, as the
// monitor does for every agent on every poll: the default agent's set on its
// spinner and on its idle box, the generic set on a shell prompt and on
// build output that no rule matches (every rule is tried), and TailOf on a
// capture of those 12 lines.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "session/screen_rules.h"

namespace corvalith::session {
namespace {

// Times the reading of an agent's state from four fixed pane captures. A shared helper compiles a
// rule set and makes the tail before timing starts, so its loop holds nothing but the matching,
// and one more benchmark times the making of the tail alone. The captures have 12 lines each,
// which is why 11, the last line counted from 0, is passed as the cursor throughout; a capture
// that gains or loses a line needs that number changed too.
const char kClaudeWorking[] =
    "⏺ Update(src/session/monitor.cc)\n"
    "  ⎿  Updated src/session/monitor.cc with 4 additions and 1 removal\n"
    "\n"
    "⏺ Bash(cmake --build build -j4)\n"
    "  ⎿  Running…\n"
    "\n"
    "✻ Compiling… (42s · ↑ 3.1k tokens · esc to interrupt)\n"
    "\n"
    "╭──────────────────────────────────────────────────────────────────────╮\n"
    "│ >                                                                    │\n"
    "╰──────────────────────────────────────────────────────────────────────╯\n"
    "  ? for shortcuts\n";
const char kClaudeIdle[] =
    "⏺ The build passes and the 12 new tests are green. I changed three\n"
    "  files: the reader, its header and the monitor's poll. Anything\n"
    "  else you want me to look at?\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "\n"
    "╭──────────────────────────────────────────────────────────────────────╮\n"
    "│ > Try \"write a test for the reader\"                                 │\n"
    "╰──────────────────────────────────────────────────────────────────────╯\n"
    "  ? for shortcuts\n";
const char kShellPrompt[] =
    "[ 91%] Building CXX object src/tui/CMakeFiles/corvalith_tui.dir/view.cc.o\n"
    "[ 93%] Linking CXX static library libcorvalith_tui.a\n"
    "[ 93%] Built target corvalith_tui\n"
    "[ 95%] Building CXX object src/cli/CMakeFiles/corvalith.dir/main.cc.o\n"
    "[ 97%] Linking CXX executable corvalith\n"
    "[100%] Built target corvalith\n"
    "$ ./corvalith --version\n"
    "corvalith 0.1.0\n"
    "$ git status --short\n"
    " M src/session/screen_rules.cc\n"
    "?? bench/session/screen_rules_bench.cc\n"
    "dev@box:~/src/corvalith$ \n";
// Eleven build lines and an empty one: the empty line brings the count to 12 and is the one at
// index 11.
const char kBuildOutput[] =
    "[ 80%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/a.cc.o\n"
    "[ 81%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/b.cc.o\n"
    "[ 82%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/c.cc.o\n"
    "[ 83%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/d.cc.o\n"
    "[ 84%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/e.cc.o\n"
    "[ 85%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/f.cc.o\n"
    "[ 86%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/g.cc.o\n"
    "[ 87%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/h.cc.o\n"
    "[ 88%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/i.cc.o\n"
    "[ 89%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/j.cc.o\n"
    "[ 90%] Building CXX object src/session/CMakeFiles/corvalith_session.dir/k.cc.o\n"
    "\n";

void Read(benchmark::State& state, const RuleSet& set, const char* captured, int cursor) {
  auto reader = ScreenReader::Compile(set);
  // The loop dereferences the reader, so a set that does not compile ends the whole run here, not
  // just this benchmark.
  if (!reader) std::abort();
  const ScreenTail tail = TailOf(captured, cursor);
  // DoNotOptimize keeps the compiler from dropping a reading whose result nobody uses.
  for (auto _ : state) benchmark::DoNotOptimize(reader->Read(tail));
}

void BmReadClaudeWorking(benchmark::State& state) {
  Read(state, ClaudeRules(), kClaudeWorking, 11);
}
void BmReadClaudeIdle(benchmark::State& state) { Read(state, ClaudeRules(), kClaudeIdle, 11); }
void BmReadGenericPrompt(benchmark::State& state) { Read(state, GenericRules(), kShellPrompt, 11); }
void BmReadGenericNoMatch(benchmark::State& state) {
  Read(state, GenericRules(), kBuildOutput, 11);
}
// Same text and cursor as BmReadGenericNoMatch, so the two timings differ by the rule set alone.
void BmReadClaudeNoMatch(benchmark::State& state) { Read(state, ClaudeRules(), kBuildOutput, 11); }

// Here the tail is made anew in each iteration, the step that Read does once, untimed.
void BmTailOf(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(TailOf(kClaudeWorking, 11));
}

BENCHMARK(BmReadClaudeWorking);
BENCHMARK(BmReadClaudeIdle);
BENCHMARK(BmReadGenericPrompt);
BENCHMARK(BmReadGenericNoMatch);
BENCHMARK(BmReadClaudeNoMatch);
BENCHMARK(BmTailOf);

}  // namespace
}  // namespace corvalith::session
