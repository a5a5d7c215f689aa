// The cost of one Diff of an instance worktree against real git: 1,000
// changed lines in a tracked file, then the same with untracked files
// beside it (one git per untracked file, several at a time); parsing the
// counts of a large diff text on its own; and the line counts of a worktree
// with one big untracked file (a log of 200 MB), whose time and memory
// should stay those of reading it in pieces: run it alone
// (--benchmark_filter=BmCountLinesOfABigUntrackedFile) and its peak_rss_mb
// is the process's peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/local_host.h"
#include "worktree/changes.h"
#include "worktree/worktree.h"

namespace corvalith::worktree {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Lines(int count, const std::string& word) {
  std::string out;
  for (int i = 0; i < count; ++i) out += word + " line " + std::to_string(i) + "\n";
  return out;
}

// A repository with one 500-line file and the worktree "bench" beside it,
// in which every line of that file was rewritten (500 removed, 500 added)
// and `untracked` new files of 10 lines each were made. Removed with all
// its files at the end.
class Fixture {
 public:
  explicit Fixture(int untracked) {
    dir_ =
        fs::temp_directory_path() / ("corvalith-bench-" + std::to_string(std::random_device{}()));
    root_ = (dir_ / "app").string();
    fs::create_directories(root_);
    Write(fs::path(root_) / "big.txt", Lines(500, "old"));
    ok_ = Git(root_, {"init", "-q", "-b", "main", "."}) &&
          Git(root_, {"-c", "user.name=b", "-c", "user.email=b@example.com", "add", "."}) &&
          Git(root_, {"-c", "user.name=b", "-c", "user.email=b@example.com", "commit", "-q", "-m",
                      "init"});
    if (!ok_) return;
    auto made = Manager(exec::NewLocalHost(), root_).Create(Context::Background(), "bench");
    ok_ = made.has_value();
    if (!ok_) return;
    wt_ = *made;
    Write(fs::path(wt_) / "big.txt", Lines(500, "new"));
    for (int i = 0; i < untracked; ++i) {
      Write(fs::path(wt_) / "gen" / ("f" + std::to_string(i) + ".txt"), Lines(10, "gen"));
    }
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Writes `bytes` of text lines of 100 bytes to `name` in the worktree, a
  // piece at a time, so that making it costs no memory of its size.
  void WriteBigFile(const std::string& name, std::int64_t bytes) {
    std::string line(99, 'x');
    line += '\n';
    std::string piece;
    while (piece.size() < (1 << 20)) piece += line;
    std::ofstream out(fs::path(wt_) / name, std::ios::binary | std::ios::trunc);
    for (std::int64_t left = bytes; left > 0;) {
      const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, piece.size()));
      out.write(piece.data(), static_cast<std::streamsize>(n));
      left -= static_cast<std::int64_t>(n);
    }
  }

  bool Ok() const { return ok_; }
  const std::string& Root() const { return root_; }
  const std::string& Wt() const { return wt_; }

 private:
  bool Git(const std::string& dir, const std::vector<std::string>& args) {
    auto r = exec_.RunDir(Context::Background(), dir, "git", args);
    return r.has_value() && r->ExitCode == 0;
  }

  exec::RealExecutor exec_;
  fs::path dir_;
  std::string root_;
  std::string wt_;
  bool ok_ = false;
};

void BmDiff(benchmark::State& state) {
  const int untracked = static_cast<int>(state.range(0));
  Fixture fx(untracked);
  if (!fx.Ok()) {
    state.SkipWithError("fixture setup failed");
    return;
  }
  const Changes changes(exec::NewLocalHost(), fx.Root());
  for (auto _ : state) {
    auto diff = changes.Diff(Context::Background(), fx.Wt());
    if (!diff || diff->Stat.Files != 1 + untracked || diff->Stat.Added != 500 + 10 * untracked) {
      state.SkipWithError("unexpected diff");
      return;
    }
    benchmark::DoNotOptimize(diff->Text.data());
  }
  state.counters["changed_lines"] = 1000 + 10 * untracked;
}
BENCHMARK(BmDiff)->Arg(0)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BmParseDiffStat(benchmark::State& state) {
  std::string text;
  for (int f = 0; f < 100; ++f) {
    text += "diff --git a/f" + std::to_string(f) + " b/f" + std::to_string(f) +
            "\nindex 1..2 100644\n--- a/f\n+++ b/f\n@@ -1,500 +1,500 @@\n";
    for (int i = 0; i < 500; ++i) text += "-old line " + std::to_string(i) + "\n";
    for (int i = 0; i < 500; ++i) text += "+new line " + std::to_string(i) + "\n";
  }
  for (auto _ : state) {
    DiffStat stat = ParseDiffStat(text);
    benchmark::DoNotOptimize(stat);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  state.counters["lines"] = 100 * 1000;
}
BENCHMARK(BmParseDiffStat);

// The line counts of the worktree above with one untracked file of
// state.range(0) MiB beside its changes.
void BmCountLinesOfABigUntrackedFile(benchmark::State& state) {
  Fixture fx(0);
  if (!fx.Ok()) {
    state.SkipWithError("fixture setup failed");
    return;
  }
  const std::int64_t bytes = state.range(0) << 20;
  fx.WriteBigFile("big.log", bytes);
  const Changes changes(exec::NewLocalHost(), fx.Root());
  for (auto _ : state) {
    auto counted = changes.CountChangedLines(Context::Background(), fx.Wt());
    if (!counted || counted->Files != 2 || counted->Added != 500 + bytes / 100) {
      state.SkipWithError("unexpected counts");
      return;
    }
    benchmark::DoNotOptimize(counted->Added);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
#ifdef __APPLE__
  const double peakBytes = static_cast<double>(usage.ru_maxrss);  // bytes on macOS
#else
  const double peakBytes = static_cast<double>(usage.ru_maxrss) * 1024;  // KiB on Linux
#endif
  state.counters["peak_rss_mb"] = peakBytes / (1 << 20);
}
BENCHMARK(BmCountLinesOfABigUntrackedFile)
    ->Arg(200)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace
}  // namespace corvalith::worktree
