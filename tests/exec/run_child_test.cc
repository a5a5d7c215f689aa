// Behaviour of one run, checked for every way this platform starts a child.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "exec/run.h"
#include "exec_test_util.h"
#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::exec {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;
using testing::ScopedCwd;
using testing::ScopedEnv;

// Each test runs once per available start method; GetParam() hands that method to RunChild, so a
// test that uses Run or Sh covers them all without naming one.
class RunChildTest : public ::testing::TestWithParam<SpawnMethod> {
 protected:
  Expected<Result> Run(const std::string& name, const std::vector<std::string>& args,
                       const std::string& dir = "", const Context& ctx = Context::Background()) {
    // RunChild takes the context and directory first; Run puts them last so that tests can leave
    // them out.
    return RunChild(ctx, dir, name, args, GetParam());
  }
  // Runs a shell script with `sh -c`.
  Expected<Result> Sh(const std::string& script, const std::string& dir = "") {
    // The script travels as one argument, so quoting, pipes and redirections are the shell's work
    // and not that of the code under test.
    return Run("sh", {"-c", script}, dir);
  }
};

TEST_P(RunChildTest, ExitZeroWithOutput) {
  auto r = Sh("echo hello");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"hello\n", "", 0}));
}

// An exit code other than zero is part of the Result; the error side is kept for runs that could
// not take place.
TEST_P(RunChildTest, FailingProgramIsNoError) {
  auto r = Sh("echo 'something broke' >&2; exit 1");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "");
  EXPECT_EQ(r->Stderr, "something broke\n");
  EXPECT_EQ(r->ExitCode, 1);
}

TEST_P(RunChildTest, ExitStatusIsReported) {
  // 255 is the highest status that eight bits carry. Shells give 127 and values above 128 meanings
  // of their own, but here an exit code is passed on as it is.
  for (int status : {0, 1, 2, 42, 127, 128, 255}) {
    auto r = Sh("exit " + std::to_string(status));
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->ExitCode, status);
  }
}

TEST_P(RunChildTest, SignalEndedChildIsMinusOne) {
  for (const char* sig : {"KILL", "TERM", "HUP"}) {
    // `$$` is the shell itself, so the signal ends the direct child. The text echoed before it
    // must still arrive, and the code is -1, not 128 plus the signal number.
    auto r = Sh(std::string("echo partial; kill -") + sig + " $$");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->ExitCode, -1) << sig;
    EXPECT_EQ(r->Stdout, "partial\n") << sig;
  }
}

TEST_P(RunChildTest, OutputIsKeptUnaltered) {
  // The doubled backslashes leave the escapes to the child's printf. Trailing newlines must
  // survive, unlike in a shell's command substitution.
  auto r = Sh("printf 'a\\n\\n\\n'; printf 'b\\r\\n\\n' >&2");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "a\n\n\n");
  EXPECT_EQ(r->Stderr, "b\r\n\n");

  TempDir tmp;
  std::string bytes;
  // Every byte value occurs, NUL included, so output handled as a C string or converted as text
  // would show up as a difference.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  WriteFile(tmp / "bytes", bytes + bytes);
  auto c = Run("cat", {tmp / "bytes"});
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->Stdout, bytes + bytes);
}

TEST_P(RunChildTest, ManyMegabytesOnBothStreamsAtOnce) {
  // Two writers run at the same time, one per stream; reading one stream
  // to its end before the other would stall both.
  const size_t size = 6 * 1024 * 1024;
  std::string n = std::to_string(size);
  // The first pipeline runs in the background while the second fills stderr; `wait` keeps the
  // shell alive until the first is done too.
  auto r = Sh("yes OUT | head -c " + n + " & yes ERR | head -c " + n + " >&2; wait");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->ExitCode, 0);
  ASSERT_EQ(r->Stdout.size(), size);
  ASSERT_EQ(r->Stderr.size(), size);
  std::string out, err;
  while (out.size() < size) out += "OUT\n";
  while (err.size() < size) err += "ERR\n";
  // Each line is 4 bytes and 6 MiB is a multiple of 4, so the loops stop exactly at `size` and
  // nothing is cut; a size that is no such multiple would need the cut.
  out.resize(size);
  err.resize(size);
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes on a mismatch.
  EXPECT_TRUE(r->Stdout == out);
  EXPECT_TRUE(r->Stderr == err);
}

TEST_P(RunChildTest, WaitsForTheStreamsAndTheChild) {
  // A process left behind that still holds the streams is waited for...
  auto late = Sh("(sleep 1; echo late) & echo early");
  // The shell exits right after "early" while its subshell keeps stdout open for another second. A
  // run that stopped reading at the child's exit would lose "late".
  ASSERT_TRUE(late) << late.error().Message();
  EXPECT_EQ(late->Stdout, "early\nlate\n");
  // ...and so is a child that closed its streams but runs on.
  auto closed = Sh("echo gone; exec >&- 2>&-; sleep 1; exit 7");
  // End-of-file comes about a second before the exit here, so the 7 can only be had by waiting for
  // the child as well.
  ASSERT_TRUE(closed) << closed.error().Message();
  EXPECT_EQ(*closed, (Result{"gone\n", "", 7}));
}

TEST_P(RunChildTest, ArgumentsPassVerbatimWithNameAsArgvZero) {
  std::vector<std::string> args = {"a b", "", "$HOME", "*", "'\"\\", "--x=1", "ünï"};
  // After `-c script` the next word becomes $0, so "zero" fills that place and `args` start at $1.
  // printf repeats its format for each argument, which makes the empty one visible as a bare "|".
  std::vector<std::string> full = {"-c", "printf '%s|' \"$@\"", "zero"};
  full.insert(full.end(), args.begin(), args.end());
  auto r = Run("sh", full);
  ASSERT_TRUE(r) << r.error().Message();
  std::string want;
  for (const auto& a : args) want += a + "|";
  EXPECT_EQ(r->Stdout, want);

  // GTEST_SKIP returns from the test, so this check comes after the part that needs no /proc.
  if (!PathExists("/proc/self/cmdline")) GTEST_SKIP() << "no /proc here";
  auto self = Sh("cat /proc/$$/cmdline");
  ASSERT_TRUE(self) << self.error().Message();
  // The length is given because the constructor would otherwise stop at the first NUL: 3 bytes for
  // "sh", 3 for "-c" and 21 for the script, each with its NUL, make 27. The first entry is the
  // name as passed, not the path it was found at.
  EXPECT_EQ(self->Stdout, std::string("sh\0-c\0cat /proc/$$/cmdline\0", 27));
}

TEST_P(RunChildTest, StandardInputIsTheNullDevice) {
  // Without arguments cat copies its input until end-of-file, which the null device gives at once;
  // an inherited terminal would keep it waiting.
  auto r = Run("cat", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"", "", 0}));
}

TEST_P(RunChildTest, MissingProgramIsAnError) {
  auto r = Run("corvalith-no-such-program", {"x"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("corvalith-no-such-program"), std::string::npos);
  EXPECT_NE(r.error().Message().find("not found"), std::string::npos);

  TempDir tmp;
  // A name with a slash is not looked up on PATH, so the error carries the system's ENOENT.
  auto p = Run(tmp / "missing", {});
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Errno(), ENOENT);
}

TEST_P(RunChildTest, NonExecutableFileIsAnError) {
  TempDir tmp;
  std::string script = tmp / "script";
  // The script would leave a file behind, which shows that it was not run by some other route,
  // such as handing it to a shell.
  WriteFile(script, "#!/bin/sh\ntouch '" + (tmp / "ran") + "'\n");
  fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
  auto r = Run(script, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Errno(), EACCES) << r.error().Message();
  EXPECT_FALSE(PathExists(tmp / "ran"));

  // The system's own exec answers EACCES for a directory; a run reports the more telling EISDIR.
  auto d = Run(tmp.Path(), {});
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Errno(), EISDIR) << d.error().Message();
}

TEST_P(RunChildTest, ExecutableThatCannotBeExecutedIsAnError) {
  // Executable bits but no interpreter line and no valid binary format:
  // the system refuses it, and that refusal is the error.
  TempDir tmp;
  std::string junk = tmp / "junk";
  // The literal is split because E is a hex digit and would be read as part of the \x7f escape.
  // One byte plus the 11 of "ELF garbage" make 12.
  WriteFile(junk, std::string("\x7f"
                              "ELF garbage",
                              12));
  fs::permissions(junk, fs::perms::owner_all);
  auto r = Run(junk, {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Errno(), 0) << r.error().Message();
}

TEST_P(RunChildTest, MissingDirIsAnErrorAndNothingRuns) {
  TempDir tmp;
  std::string marker = tmp / "ran";
  auto r = Sh("touch '" + marker + "'", tmp / "nowhere");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Errno(), ENOENT) << r.error().Message();

  WriteFile(tmp / "file", "x");
  // A path that exists but is a file is told apart from a missing one. The marker check below
  // covers both attempts.
  auto f = Sh("touch '" + marker + "'", tmp / "file");
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().Errno(), ENOTDIR) << f.error().Message();
  EXPECT_FALSE(PathExists(marker));
}

TEST_P(RunChildTest, DirIsTheWorkingDirectoryAndPwdItsAbsoluteForm) {
  TempDir tmp;
  fs::create_directories(tmp / "sub/deeper");
  std::string sub = tmp / "sub";
  // The relative cases start from here, both for the child and for fs::canonical below, which
  // resolves them in the test process.
  ScopedCwd cwd(tmp.Path());
  struct Case {
    std::string Dir;
    std::string Pwd;
  };
  // PWD is the absolute, lexically cleaned form: in the second case the empty element and "." drop
  // out and ".." cancels "deeper", which leaves `sub`.
  std::vector<Case> cases = {
      {sub, sub},
      {tmp.Path() + "//sub/./deeper/../", sub},
      {"sub", sub},
      {"./sub/deeper/..//", sub},
      {"sub/deeper", sub + "/deeper"},
      {".", tmp.Path()},
  };
  for (const auto& c : cases) {
    auto r = Sh("printf '%s\\n' \"$PWD\"; pwd -P", c.Dir);
    ASSERT_TRUE(r) << c.Dir << ": " << r.error().Message();
    // The second line comes from `pwd -P`, which resolves symbolic links, so it may differ from
    // PWD where the temporary directory is reached through one.
    EXPECT_EQ(r->Stdout, c.Pwd + "\n" + fs::canonical(c.Dir).string() + "\n") << c.Dir;
  }
}

TEST_P(RunChildTest, RelativeNameWithSlashIsFoundInDir) {
  TempDir tmp;
  WriteFile(tmp / "d/tool", "#!/bin/sh\necho in-dir\n");
  fs::permissions(tmp / "d/tool", fs::perms::owner_all);
  // The name is taken relative to the child's directory, whereas a bare name is looked up from
  // where the caller stands.
  auto r = Run("./tool", {}, tmp / "d");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "in-dir\n");
}

TEST_P(RunChildTest, EnvironmentIsInherited) {
  TempDir tmp;
  ScopedEnv var("CORVALITH_EXEC_TEST", std::string("value with spaces"));
  // A value that is no real directory shows whether PWD is passed on or set anew. printenv reads
  // it directly, since a shell would correct it first.
  ScopedEnv pwd("PWD", std::string("/made/up"));
  auto plain = Run("printenv", {"CORVALITH_EXEC_TEST", "PWD"});
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->Stdout, "value with spaces\n/made/up\n");

  // Giving a directory replaces PWD and leaves the other variables alone.
  auto inDir = Run("printenv", {"CORVALITH_EXEC_TEST", "PWD"}, tmp.Path());
  ASSERT_TRUE(inDir) << inDir.error().Message();
  EXPECT_EQ(inDir->Stdout, "value with spaces\n" + tmp.Path() + "\n");

  // With no PWD to replace, one must be added.
  ScopedEnv nopwd("PWD", std::nullopt);
  auto added = Run("printenv", {"PWD"}, tmp.Path());
  ASSERT_TRUE(added) << added.error().Message();
  EXPECT_EQ(added->Stdout, tmp.Path() + "\n");
}

TEST_P(RunChildTest, ChildGetsDefaultSignalHandling) {
  // The caller ignoring SIGPIPE must not make a pipeline in the child print
  // "Broken pipe" errors: the child starts with SIGPIPE at its default.
  auto old = std::signal(SIGPIPE, SIG_IGN);
  // head leaves after 3 bytes, "y\ny", and yes goes on writing to a pipe without a reader. At its
  // default SIGPIPE ends yes silently; ignored, the write would fail and yes would complain on
  // stderr.
  auto r = Sh("yes | head -c 3");
  // Restored before the checks, since a failed ASSERT returns from the test at once.
  std::signal(SIGPIPE, old);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "y\ny");
  EXPECT_EQ(r->Stderr, "");
}

TEST_P(RunChildTest, NoExitStateIsMinusOne) {
  // With SIGCHLD ignored the system reaps children itself, so no exit
  // status is left to collect; the run still completes with its output.
  auto old = std::signal(SIGCHLD, SIG_IGN);
  // Exits with 3 so that the -1 cannot be mistaken for the child's own status.
  auto r = Sh("echo hi; exit 3");
  std::signal(SIGCHLD, old);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"hi\n", "", -1}));
}

TEST_P(RunChildTest, CancelledBeforeStartRunsNothing) {
  TempDir tmp;
  CancelSource source;
  source.Cancel();
  auto r = Run("sh", {"-c", "touch '" + (tmp / "ran") + "'"}, "", source.GetContext());
  ASSERT_FALSE(r);
  // Callers can recognise the error by identity as well as by its text.
  EXPECT_TRUE(r.error().Is(ErrCancelled()));
  EXPECT_EQ(r.error().Message(), "context canceled");
  EXPECT_FALSE(PathExists(tmp / "ran"));
}

TEST_P(RunChildTest, CancelDuringRunKillsTheChild) {
  TempDir tmp;
  std::string started = tmp / "started";
  CancelSource source;
  auto run = std::async(std::launch::async, [&] {
    // `exec` makes sleep the direct child, so the kill leaves no other process holding the pipes.
    // The marker is made after the echo, so the output is already written when the test cancels.
    return Run("sh", {"-c", "echo before; touch '" + started + "'; exec sleep 600"}, "",
               source.GetContext());
  });
  // Cancelling before the child runs would give the error of a run that never started, not a
  // Result.
  ASSERT_TRUE(WaitFor([&] { return PathExists(started); }));
  source.Cancel();
  // Far sooner than the child would end by itself.
  ASSERT_EQ(run.wait_for(corvalith::testing::kPatience), std::future_status::ready);
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->ExitCode, -1);
  EXPECT_EQ(r->Stdout, "before\n");
}

TEST_P(RunChildTest, CancelReturnsEvenWhenAGrandchildHoldsThePipes) {
  TempDir tmp;
  std::string pidFile = tmp / "pid";
  CancelSource source;
  auto run = std::async(std::launch::async, [&] {
    // The background sleep inherits both output pipes and outlives the killed shell, so
    // end-of-file does not come. The pid is written to another name and then moved, so that once
    // `pid` exists it is complete.
    return Run("sh",
               {"-c", "sleep 600 & echo $! > '" + pidFile + ".tmp'; mv '" + pidFile + ".tmp' '" +
                          pidFile + "'; wait"},
               "", source.GetContext());
  });
  ASSERT_TRUE(WaitFor([&] { return PathExists(pidFile); }));
  source.Cancel();
  // Kept for later instead of asserted here, because the sleep has to be killed first. The future
  // from std::async waits in its destructor, and a run stuck on the pipes would hold the test
  // until the sleep ended.
  bool returned = run.wait_for(corvalith::testing::kPatience) == std::future_status::ready;
  corvalith::testing::Sh(tmp.Path(), "kill $(cat pid)");
  ASSERT_TRUE(returned);
  auto r = run.get();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->ExitCode, -1);
}

TEST_P(RunChildTest, CancelAfterTheEndChangesNothing) {
  CancelSource source;
  auto r = Run("sh", {"-c", "echo done"}, "", source.GetContext());
  source.Cancel();
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"done\n", "", 0}));
}

TEST_P(RunChildTest, NulByteInAnArgumentIsRefused) {
  // The system takes arguments as NUL-terminated strings, so this one would reach the program as
  // just "a"; the run is refused instead. The length 3 keeps the NUL in the std::string.
  auto r = Run("echo", {std::string("a\0b", 3)});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Message().find("NUL"), std::string::npos);
}

// The lambda names each instance after its method, so a failure shows which one it belongs to.
INSTANTIATE_TEST_SUITE_P(Methods, RunChildTest, ::testing::ValuesIn(testing::AvailableMethods()),
                         [](const auto& p) { return testing::MethodName(p.param); });

}  // namespace
}  // namespace corvalith::exec
