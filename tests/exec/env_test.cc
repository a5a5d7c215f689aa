// Environment variables set for one child: what the child sees, how they
// combine with the inherited environment and with PWD, and the names and
// values that are refused before anything starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/run.h"
#include "exec_test_util.h"
#include "support/temp_dir.h"

namespace corvalith::exec {
namespace {

using corvalith::testing::PathExists;
using corvalith::testing::TempDir;
using testing::ScopedEnv;

// Starts small programs such as printenv, env and sh as children and compares what they print with
// the variables given for that one call. The parameterized cases go through RunChild, once for
// each spawn method the platform offers; the plain cases near the end go through the Executor
// interface instead. The parent's own variables are changed through ScopedEnv, which puts them
// back when a test's scope ends, so the cases do not depend on their order. Listings of env are
// sorted before they are compared, so the order of the variables does not count.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class RunEnvTest : public ::testing::TestWithParam<SpawnMethod> {
 protected:
  Expected<Result> Run(const std::string& name, const std::vector<std::string>& args,
                       const EnvOverrides& env, const std::string& dir = "") {
    return RunChild(Context::Background(), dir, name, args, env, GetParam());
  }
  // The value of `var` in the environment of a child given `env`, or
  // "<unset>". (printenv rather than a shell, which would fix up PWD.)
  std::string Seen(const std::string& var, const EnvOverrides& env, const std::string& dir = "") {
    auto r = Run("printenv", {var}, env, dir);
    EXPECT_TRUE(r) << r.error().Message();
    // The check above records a failure but does not return, and ASSERT_TRUE cannot be used in a
    // function that returns a value, so a failed run has to leave here before its result is read.
    if (!r) return "";
    // The exit code tells unset from empty: printenv fails for a variable that is not there, while
    // an empty one prints a bare newline with code 0 and comes back as "".
    if (r->ExitCode != 0) return "<unset>";
    if (r->Stdout.empty() || r->Stdout.back() != '\n') {
      ADD_FAILURE() << "printenv said " << r->Stdout;
      return r->Stdout;
    }
    // Cuts just the newline that printenv adds, so spaces or tabs at the end of a value would
    // still count.
    return r->Stdout.substr(0, r->Stdout.size() - 1);
  }
};

TEST_P(RunEnvTest, ChildSeesTheOverride) {
  ScopedEnv unset("CORVALITH_X", std::nullopt);
  // A value may hold '=' because the first one in an entry ends the name. "$HOME *" would come
  // back changed if a shell had expanded it on the way.
  const std::vector<std::string> values = {"1",     "value with spaces", "",
                                           "a=b=c", "ünï\tcode",         "$HOME *"};
  for (const auto& v : values) EXPECT_EQ(Seen("CORVALITH_X", {{"CORVALITH_X", v}}), v) << v;
  // An unset variable stays unset without an override.
  EXPECT_EQ(Seen("CORVALITH_X", {{"CORVALITH_Y", "y"}}), "<unset>");
}

TEST_P(RunEnvTest, OverrideReplacesTheInheritedValueForTheChildOnly) {
  ScopedEnv inherited("CORVALITH_X", std::string("old"));
  EXPECT_EQ(Seen("CORVALITH_X", {}), "old");
  EXPECT_EQ(Seen("CORVALITH_X", {{"CORVALITH_X", "new"}}), "new");
  EXPECT_EQ(Seen("CORVALITH_X", {{"CORVALITH_X", ""}}), "");
  // The parent's copy must have survived the three runs, which rules out passing an override by
  // changing this process's environment.
  ASSERT_NE(std::getenv("CORVALITH_X"), nullptr);
  EXPECT_STREQ(std::getenv("CORVALITH_X"), "old");

  // The variable appears once, and a repeated name takes its last value.
  auto r = Run("sh", {"-c", "env | grep '^CORVALITH_X='"},
               {{"CORVALITH_X", "first"}, {"CORVALITH_X", "last"}});
  ASSERT_TRUE(r) << r.error().Message();
  // Three values compete here: the inherited "old", then "first" and "last". grep prints each
  // matching entry, so a leftover copy would show as an extra line.
  EXPECT_EQ(r->Stdout, "CORVALITH_X=last\n");
}

TEST_P(RunEnvTest, EverythingElseIsInheritedUnchanged) {
  ScopedEnv inherited("CORVALITH_KEEP", std::string("kept"));
  ScopedEnv replaced("CORVALITH_X", std::string("old"));
  auto plain = Run("env", {}, {});
  auto changed = Run("env", {}, {{"CORVALITH_X", "new"}, {"CORVALITH_NEW", "added"}});
  ASSERT_TRUE(plain) << plain.error().Message();
  ASSERT_TRUE(changed) << changed.error().Message();
  // The expected listing is derived from the plain run: swap the one changed entry, add the new
  // one, then sort again because the addition went to the end.
  std::vector<std::string> want = SortedLines(plain->Stdout);
  std::replace(want.begin(), want.end(), std::string("CORVALITH_X=old"),
               std::string("CORVALITH_X=new"));
  want.push_back("CORVALITH_NEW=added");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(SortedLines(changed->Stdout), want);
}

TEST_P(RunEnvTest, PwdFollowsDirUnlessOverridden) {
  TempDir tmp;
  // A made-up directory shows whether PWD was inherited or set for the call, since no real
  // directory would give the same text.
  ScopedEnv pwd("PWD", std::string("/made/up"));
  EXPECT_EQ(Seen("PWD", {{"CORVALITH_X", "1"}}, tmp.Path()), tmp.Path());
  EXPECT_EQ(Seen("PWD", {{"CORVALITH_X", "1"}}), "/made/up");
  EXPECT_EQ(Seen("PWD", {{"PWD", "/chosen"}}, tmp.Path()), "/chosen");
  EXPECT_EQ(Seen("PWD", {{"PWD", "/chosen"}}), "/chosen");
  // The child still runs in `dir`.
  auto r = Run("pwd", {"-P"}, {{"CORVALITH_X", "1"}}, tmp.Path());
  ASSERT_TRUE(r) << r.error().Message();
  // With -P the program works out the physical directory instead of trusting PWD, so this checks
  // where the child really runs.
  EXPECT_EQ(r->Stdout, tmp.Path() + "\n");
}

TEST_P(RunEnvTest, ProgramIsFoundOnTheCallersPath) {
  // PATH for the child does not change where the program is looked up.
  auto r = Run("sh", {"-c", "printf %s \"$PATH\""}, {{"PATH", "/corvalith/nowhere"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "/corvalith/nowhere");
}

TEST_P(RunEnvTest, InvalidNamesAndValuesAreRefusedAndNothingRuns) {
  TempDir tmp;
  // The child would create this file, so its absence after a refused call shows that no child got
  // as far as running the command.
  std::string marker = tmp / "ran";
  struct Case {
    std::string Name;
    std::string Value;
    std::string Want;
  };
  // The strings with a NUL are built with an explicit length of 3. Built from a plain literal,
  // "A\0B" would end at the NUL and become "A", which is a valid name.
  const std::vector<Case> cases = {
      {"", "v", "exec \"sh\": empty environment variable name"},
      {"A=B", "v", "exec \"sh\": environment variable name \"A=B\" holds '='"},
      {"=", "v", "exec \"sh\": environment variable name \"=\" holds '='"},
      {std::string("A\0B", 3), "v", "exec \"sh\": environment variable name holds a NUL byte"},
      {"A", std::string("x\0y", 3),
       "exec \"sh\": value of environment variable \"A\" holds a NUL byte"},
  };
  for (const auto& c : cases) {
    // A valid variable before the bad one does not let the run through.
    auto r =
        Run("sh", {"-c", "touch '" + marker + "'"}, {{"OK", "1"}, {c.Name, c.Value}}, tmp.Path());
    ASSERT_FALSE(r) << c.Want;
    EXPECT_EQ(r.error().Message(), c.Want);
    EXPECT_FALSE(PathExists(marker)) << c.Want;
  }
}

INSTANTIATE_TEST_SUITE_P(Methods, RunEnvTest, ::testing::ValuesIn(testing::AvailableMethods()),
                         [](const auto& p) { return testing::MethodName(p.param); });

TEST(RealExecutorEnvTest, RunDirEnvSetsTheVariables) {
  TempDir tmp;
  ScopedEnv unset("CORVALITH_X", std::nullopt);
  RealExecutor ex;
  auto r = ex.RunDirEnv(Context::Background(), tmp.Path(), "sh",
                        {"-c", "printf '%s|%s' \"$CORVALITH_X\" \"$PWD\""}, {{"CORVALITH_X", "1"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"1|" + tmp.Path(), "", 0}));
  // The variable was unset before the call and must still be unset here, although the child saw it
  // as 1.
  EXPECT_EQ(std::getenv("CORVALITH_X"), nullptr);

  auto bad = ex.RunDirEnv(Context::Background(), "", "sh", {"-c", "true"}, {{"", "1"}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "exec \"sh\": empty environment variable name");
}

// An Executor that only implements the two required calls.
class RunDirOnly : public Executor {
 public:
  Expected<Result> Run(const Context&, const std::string&,
                       const std::vector<std::string>&) override {
    // Fails on purpose: a base class that went through Run instead of RunDir would return this
    // error.
    return Fail(Error("Run called"));
  }
  Expected<Result> RunDir(const Context&, const std::string& dir, const std::string& name,
                          const std::vector<std::string>& args) override {
    std::string line = dir + ":" + name;
    for (const auto& a : args) line += " " + a;
    // The call is written into the output and the exit code is an unusual 3, so the test can see
    // both that the arguments arrived and that the result came back untouched.
    return Result{line, "", 3};
  }
};

TEST(ExecutorEnvTest, BaseRunDirEnvIsRunDirWithoutTheVariables) {
  RunDirOnly ex;
  // RunDirEnv is not overridden in RunDirOnly, so this call reaches the default in the base class,
  // which drops X.
  Executor& base = ex;
  auto r = base.RunDirEnv(Context::Background(), "/d", "git", {"push", "-u"}, {{"X", "1"}});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{"/d:git push -u", "", 3}));
}

}  // namespace
}  // namespace corvalith::exec
