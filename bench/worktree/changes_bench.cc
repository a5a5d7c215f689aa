// The cost of one Diff of an instance worktree against real git: 1,000
// changed lines in a tracked file, then the same with untracked files
// beside it (one git per untracked file, several at a time); and parsing
// the counts of a large diff text on its own.
#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace corvalith::worktree
