/*
 * Checks how the command line picks a command and what the monitor demands before it starts. Some
 * tests go through RunCorvalith and compare exit status, standard output and standard error with
 * exact texts; others call Preflight, LookPath, ProgramFromArgs and ParseMonitorArgs directly in
 * the test process. The monitor cases pin an order: arguments are judged first, then help is
 * answered, then tools are looked up on PATH. An empty directory as PATH makes that order visible,
 * because a run that gets past its arguments must end in the tool error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/monitor.h"
#include "cli/preflight.h"
#include "cli/run_binary.h"
#include "exec/executor.h"
#include "exec/local_host.h"
#include "support/temp_dir.h"

namespace corvalith::cli {
namespace {

using testing::RunCorvalith;
using testing::TempDir;

// Follows the message for an unknown command word. Arguments refused after `monitor` are answered
// with kMonitorUsage instead.
const char* kUsage = "usage: corvalith [monitor|status|kill|version|debug|reset]\n";

TEST(EntryTest, VersionPrintsNameAndVersionAndIgnoresFurtherWords) {
  TempDir dir;
  // The first element spells out its type so that the braced list has one to deduce; the plain
  // braces after it convert to the same vector.
  for (auto args : {std::vector<std::string>{"version"}, {"version", "extra", "--help"}}) {
    auto run = RunCorvalith(dir.Path(), args);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, "corvalith-monitor v0.1.0\n");
    EXPECT_EQ(run.Err, "");
  }
}

TEST(EntryTest, UnknownCommandsPrintTwoLinesAndExitOne) {
  TempDir dir;
  // Command words match whole and by case: "stat" and "versions" are near misses of real commands.
  // The option spellings fail as well, since the first word must be a command; `-h` and `--help`
  // mean something only after `monitor`.
  for (std::string word :
       {"Monitor", "MONITOR", "help", "-h", "--help", "-p", "--program", "stat", "versions"}) {
    auto run = RunCorvalith(dir.Path(), {word, "x"});
    EXPECT_EQ(run.Status, 1) << word;
    EXPECT_EQ(run.Out, "") << word;
    EXPECT_EQ(run.Err, "unknown command: " + word + "\n" + kUsage) << word;
  }
}

// With neither tool on PATH the monitor (by any of its three spellings)
// stops at the tool check, naming tmux first.
TEST(EntryTest, MonitorChecksToolsFirst) {
  TempDir dir;
  TempDir bin;  // empty: no tmux, no git
  for (auto args : {std::vector<std::string>{}, {""}, {"monitor", "-p", "x"}}) {
    auto run = RunCorvalith(dir.Path(), args, {{"PATH", bin.Path()}});
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Err, "preflight failed: tmux not installed\n");
  }
}

// Preflight runs inside the test process here, so PATH has to be changed in this process's own
// environment. It is saved before each test and put back after it, or later tests would search a
// temporary directory that is gone.
class PreflightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied into a string at once, because a later setenv may invalidate the pointer
    // that getenv returned.
    const char* old = std::getenv("PATH");
    oldPath_ = old != nullptr ? old : "";
  }
  // Runs even when an ASSERT ends the test early, so the restore belongs here and not at the end
  // of a test body.
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  // Puts a stub called `name` into bin_. The permissions call replaces the whole mode, so with
  // `executable` false the file exists but has no execute bit.
  void Tool(const std::string& name, bool executable = true) {
    testing::WriteFile(bin_ / name, "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(bin_ / name, executable ? std::filesystem::perms::owner_all
                                                         : std::filesystem::perms::owner_read);
  }
  TempDir bin_;
  std::string oldPath_;
  // This machine, whose search path the test sets.
  const exec::LocalHost host_;
};

TEST_F(PreflightTest, ReportsTheFirstMissingTool) {
  // bin_ becomes the entire search path, which hides any tmux or git installed on the machine. The
  // steps below build on each other: nothing, then tmux, then a git that cannot be run, then both.
  setenv("PATH", bin_.Path().c_str(), 1);
  auto none = Preflight(host_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "tmux not installed");
  EXPECT_EQ(none.error().Cause(), nullptr);

  Tool("tmux");
  auto onlyTmux = Preflight(host_);
  ASSERT_FALSE(onlyTmux);
  EXPECT_EQ(onlyTmux.error().Message(), "git not installed");

  Tool("git", /*executable=*/false);
  EXPECT_FALSE(Preflight(host_)) << "a file that is not executable does not count";

  Tool("git");
  EXPECT_TRUE(Preflight(host_));
}

TEST_F(PreflightTest, LookPathSearchesEveryDirectoryInOrder) {
  TempDir other;
  testing::WriteFile(other / "tmux", "#!/bin/sh\n");
  std::filesystem::permissions(other / "tmux", std::filesystem::perms::owner_all);
  std::filesystem::create_directories(bin_ / "git");  // a directory is not a program
  // The directory without a tmux comes first, so the lookup has to go on to the second one to find
  // it.
  setenv("PATH", (bin_.Path() + ":" + other.Path()).c_str(), 1);
  auto found = exec::LookPath("tmux");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, other / "tmux");
  // Directories normally carry execute bits, so a test of the mode alone would take bin_/git for a
  // program.
  EXPECT_FALSE(exec::LookPath("git"));
}

TEST(ProgramFromArgsTest, ScansTheWholeArgumentList) {
  struct Case {
    std::vector<std::string> Args;
    std::string Program;
  };
  // The last option with a value wins, and one at the end without a value changes nothing. A word
  // taken as a value is still read as an option itself: in `-p -p third` the first -p yields "-p",
  // then the second replaces it with "third".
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
    EXPECT_EQ(ProgramFromArgs(c.Args), c.Program) << ::testing::PrintToString(c.Args);
  }
}

TEST(ParseMonitorArgsTest, BuildCommandBellNotificationsAndHelp) {
  struct Case {
    std::vector<std::string> Args;
    std::string BuildCommand;
    bool Bell;
    bool Help;
    // Rows that give only four values expect notifications to be on.
    bool Notify = true;
  };
  const std::string def = "/cv:build --filter %s";
  // As with the program, a value is also read as an option: `--build-command --no-notify` sets the
  // command to "--no-notify" and turns notifications off. Unknown words such as `--bell` leave the
  // defaults alone here; refusing them is tested separately below.
  const Case cases[] = {
      {{"corvalith", "monitor"}, def, true, false},
      {{"corvalith", "monitor", "--build-command", "/go %s now"}, "/go %s now", true, false},
      {{"corvalith", "monitor", "--build-command", ""}, "", true, false},
      {{"corvalith", "monitor", "--build-command"}, def, true, false},
      {{"corvalith", "monitor", "--build-command", "a", "--build-command", "b"}, "b", true, false},
      {{"corvalith", "monitor", "--no-bell"}, def, false, false},
      {{"corvalith", "monitor", "-p", "x", "--no-bell", "--build-command", "y"}, "y", false, false},
      {{"corvalith", "monitor", "--help"}, def, true, true},
      {{"corvalith", "monitor", "-h"}, def, true, true},
      {{"corvalith", "monitor", "--bell", "-no-bell", "--build"}, def, true, false},
      // Notifications and the bell turn off each on its own.
      {{"corvalith", "monitor", "--no-notify"}, def, true, false, false},
      {{"corvalith", "monitor", "--no-notify", "--no-bell"}, def, false, false, false},
      {{"corvalith", "monitor", "--build-command", "--no-notify"},
       "--no-notify",
       true,
       false,
       false},
  };
  for (const auto& c : cases) {
    const MonitorOptions options = ParseMonitorArgs(c.Args);
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    EXPECT_EQ(options.BuildCommand, c.BuildCommand);
    EXPECT_EQ(options.Bell, c.Bell);
    EXPECT_EQ(options.Help, c.Help);
    EXPECT_EQ(options.Notify, c.Notify);
    // Holds the two parsers together: both must find the same program in the same arguments.
    EXPECT_EQ(options.Program, ProgramFromArgs(c.Args));
  }
}

// An argument the monitor does not understand is refused before anything
// starts: its message names it, the monitor's usage follows, exit status
// 1. What it understands (its options, the value after -p, --program and
// --build-command whatever it looks like, an option word at the end) gets
// as far as the tool check, which fails here for want of tmux.
TEST(EntryTest, MonitorRefusesWhatItDoesNotUnderstand) {
  TempDir dir;
  TempDir bin;  // empty: a monitor that got as far would fail its tool check
  struct Case {
    std::vector<std::string> Args;
    std::string Refused;  // the first line on standard error; "" when understood
  };
  // Only the first offending word is named: `-P x` reports -P and not x. A bad word also outranks
  // `--help`. In `-p a b` the value a is accepted and b is left over, whereas in `-p -p third` the
  // second -p counts as an option too, so third is its value.
  const Case cases[] = {
      {{"monitor", "--no-bel"}, "unknown option: --no-bel"},
      {{"", "--no-bel"}, "unknown option: --no-bel"},
      {{"monitor", "-p", "agent", "--nobell"}, "unknown option: --nobell"},
      {{"monitor", "-P", "x"}, "unknown option: -P"},
      {{"monitor", "-program", "x"}, "unknown option: -program"},
      {{"monitor", "--program=x"}, "unknown option: --program=x"},
      {{"monitor", "--bell"}, "unknown option: --bell"},
      {{"monitor", "-"}, "unknown option: -"},
      {{"monitor", "--"}, "unknown option: --"},
      {{"monitor", "--help", "--bogus"}, "unknown option: --bogus"},
      {{"monitor", "my-agent"}, "unexpected argument: my-agent"},
      {{"monitor", "-p", "a", "b"}, "unexpected argument: b"},
      {{"monitor", "--no-bell", ""}, "unexpected argument: \"\""},
      {{"monitor", "--no-notification"}, "unknown option: --no-notification"},
      // Understood.
      {{"monitor"}, ""},
      {{"monitor", "-p"}, ""},
      {{"monitor", "--build-command"}, ""},
      {{"monitor", "-p", "--no-bel"}, ""},
      {{"monitor", "-p", "-p", "third"}, ""},
      {{"monitor", "--program", "my agent --fast", "--no-bell"}, ""},
      {{"monitor", "--no-notify", "--no-bell"}, ""},
      {{"monitor", "--build-command", "-x %s", "-p", ""}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Args));
    auto run = RunCorvalith(dir.Path(), c.Args, {{"PATH", bin.Path()}});
    // Both outcomes exit with 1, so only the text on standard error tells a refusal from a failed
    // tool check.
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "");
    if (c.Refused.empty()) {
      EXPECT_EQ(run.Err, "preflight failed: tmux not installed\n");
    } else {
      EXPECT_EQ(run.Err, c.Refused + "\n" + kMonitorUsage);
    }
  }
}

// The monitor's usage names every option; --help prints it and starts
// nothing (not even the tool check).
TEST(EntryTest, MonitorHelpPrintsItsUsage) {
  TempDir dir;
  TempDir bin;  // empty: the tool check would fail
  auto run = RunCorvalith(dir.Path(), {"monitor", "--help"}, {{"PATH", bin.Path()}});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  // Help that was asked for goes to standard output with status 0; the same text after a refusal
  // goes to standard error with status 1.
  EXPECT_EQ(run.Out, kMonitorUsage);
  for (const char* option : {"--program", "-p", "--build-command", "--no-bell", "%s"}) {
    EXPECT_NE(run.Out.find(option), std::string::npos) << option;
  }
}

}  // namespace
}  // namespace corvalith::cli
