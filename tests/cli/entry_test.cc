#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/monitor.h"
#include "cli/preflight.h"
#include "cli/run_binary.h"
#include "exec/executor.h"
#include "support/temp_dir.h"

namespace corvalith::cli {
namespace {

using testing::RunCorvalith;
using testing::TempDir;

const char* kUsage = "usage: corvalith [monitor|status|kill|version|debug|reset]\n";

TEST(EntryTest, VersionPrintsNameAndVersionAndIgnoresFurtherWords) {
  TempDir dir;
  for (auto args : {std::vector<std::string>{"version"}, {"version", "extra", "--help"}}) {
    auto run = RunCorvalith(dir.path(), args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "corvalith-monitor v0.1.0\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(EntryTest, UnknownCommandsPrintTwoLinesAndExitOne) {
  TempDir dir;
  for (std::string word :
       {"Monitor", "MONITOR", "help", "-h", "--help", "-p", "--program", "stat", "versions"}) {
    auto run = RunCorvalith(dir.path(), {word, "x"});
    EXPECT_EQ(run.status, 1) << word;
    EXPECT_EQ(run.out, "") << word;
    EXPECT_EQ(run.err, "unknown command: " + word + "\n" + kUsage) << word;
  }
}

// With neither tool on PATH the monitor (by any of its three spellings)
// stops at the tool check, naming tmux first.
TEST(EntryTest, MonitorChecksToolsFirst) {
  TempDir dir;
  TempDir bin;  // empty: no tmux, no git
  for (auto args : {std::vector<std::string>{}, {""}, {"monitor", "-p", "x"}}) {
    auto run = RunCorvalith(dir.path(), args, {{"PATH", bin.path()}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "preflight failed: tmux not installed\n");
  }
}

class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old != nullptr ? old : "";
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  void Tool(const std::string& name, bool executable = true) {
    testing::WriteFile(bin_ / name, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin_ / name, executable ? std::filesystem::perms::owner_all
                                                         : std::filesystem::perms::owner_read);
  }
  TempDir bin_;
  std::string old_path_;
};

TEST_F(PreflightTest, ReportsTheFirstMissingTool) {
  setenv("PATH", bin_.path().c_str(), 1);
  auto none = preflight();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "tmux not installed");
  EXPECT_EQ(none.error().Cause(), nullptr);

  Tool("tmux");
  auto onlyTmux = preflight();
  ASSERT_FALSE(onlyTmux);
  EXPECT_EQ(onlyTmux.error().Message(), "git not installed");

  Tool("git", /*executable=*/false);
  EXPECT_FALSE(preflight()) << "a file that is not executable does not count";

  Tool("git");
  EXPECT_TRUE(preflight());
}

TEST_F(PreflightTest, LookPathSearchesEveryDirectoryInOrder) {
  TempDir other;
  testing::WriteFile(other / "tmux", "#!/bin/sh\n");
  std::filesystem::permissions(other / "tmux", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(bin_ / "git");  // a directory is not a program
  setenv("PATH", (bin_.path() + ":" + other.path()).c_str(), 1);
  auto found = exec::LookPath("tmux");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, other / "tmux");
  EXPECT_FALSE(exec::LookPath("git"));
}

TEST(ProgramFromArgsTest, ScansTheWholeArgumentList) {
  struct Case {
    std::vector<std::string> args;
    std::string program;
  };
  const Case cases[] = {
      {{"corvalith"}, "claude"},
      {{"corvalith", "monitor"}, "claude"},
      {{"corvalith", "monitor", "-p"}, "claude"},
      {{"corvalith", "monitor", "-p", "my-agent"}, "my-agent"},
      {{"corvalith", "monitor", "--program", "my agent --fast"}, "my agent --fast"},
      {{"corvalith", "monitor", "-p", "first", "--program", "second"}, "second"},
      {{"corvalith", "monitor", "-p", "-p", "third"}, "third"},
      {{"corvalith", "monitor", "-p", ""}, ""},
      {{"corvalith", "monitor", "-P", "x", "-program", "y"}, "claude"},
      {{"-p", "zero", "monitor"}, "zero"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(programFromArgs(c.args), c.program) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace corvalith::cli
