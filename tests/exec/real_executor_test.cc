// RealExecutor as its callers see it: the working directory it runs in,
// program lookup on PATH, and the lexical cleaning behind PWD.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exec/executor.h"
#include "exec/run.h"
#include "exec_test_util.h"
#include "support/temp_dir.h"

namespace corvalith::exec {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::MakeRepo;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;
using testing::ScopedCwd;
using testing::ScopedEnv;

// Writes a script that prints `says`, so the output tells which of several tools with the same
// name ran. fs::permissions replaces the whole mode by default, so with `executable` false no
// execute bit is left.
void WriteTool(const std::string& path, const std::string& says, bool executable) {
  WriteFile(path, "#!/bin/sh\necho " + says + "\n");
  fs::permissions(
      path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

TEST(RealExecutorTest, RunUsesTheCurrentDirectory) {
  TempDir tmp;
  MakeRepo(tmp / "repo");
  MakeRepo(tmp / "other");
  RealExecutor ex;
  // The two repositories have different top levels, so git's answer shows which directory it was
  // run in.
  ScopedCwd cwd(tmp / "repo");
  auto r = ex.Run(Context::Background(), "git", {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (Result{(tmp / "repo") + "\n", "", 0}));

  auto d = ex.RunDir(Context::Background(), tmp / "other", "git", {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Stdout, (tmp / "other") + "\n");

  // An empty directory means the caller's own, so RunDir must then give the same Result as Run.
  auto sameAsRun = ex.RunDir(Context::Background(), "", "git", {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(sameAsRun) << sameAsRun.error().Message();
  EXPECT_EQ(*sameAsRun, *r);
}

TEST(RealExecutorTest, GitFailureIsAnExitCodeNotAnError) {
  TempDir tmp;
  RealExecutor ex;
  auto r = ex.RunDir(Context::Background(), tmp.Path(), "git", {"rev-parse", "--show-toplevel"});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_NE(r->ExitCode, 0);
  EXPECT_EQ(r->Stdout, "");
  // Only a fragment is matched, because the rest of git's message is not what is tested.
  EXPECT_NE(r->Stderr.find("not a git repository"), std::string::npos) << r->Stderr;
}

TEST(RealExecutorTest, PathLookupTakesTheFirstExecutableFile) {
  TempDir tmp;
  WriteTool(tmp / "a/tool", "a", false);   // not executable: skipped
  fs::create_directories(tmp / "b/tool");  // a directory: skipped
  WriteTool(tmp / "c/tool", "c", true);
  WriteTool(tmp / "d/tool", "d", true);
  // The elements are tried in order: a has no execute bit, b is a directory, c matches. The
  // equally good tool in d shows that the search stops at the first match.
  ScopedEnv path("PATH", (tmp / "a") + ":" + (tmp / "b") + ":" + (tmp / "c") + ":" + (tmp / "d") +
                             ":/usr/bin:/bin");
  auto r = RealExecutor().Run(Context::Background(), "tool", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "c\n");
}

TEST(RealExecutorTest, NameNotOnPathIsNotFound) {
  TempDir tmp;
  WriteTool(tmp / "a/tool", "a", false);
  // Three ways to find nothing: a directory whose only tool cannot be executed, an empty PATH, and
  // no PATH at all. They share one message.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(tmp / "a"), std::optional<std::string>(""),
        std::optional<std::string>()}) {
    ScopedEnv path("PATH", value);
    auto r = RealExecutor().Run(Context::Background(), "tool", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "exec: \"tool\": executable file not found in $PATH");
  }
}

TEST(RealExecutorTest, EmptyPathElementIsTheCallersDirectory) {
  TempDir tmp;
  WriteTool(tmp / "here/tool", "here", true);
  // This directory holds no tool, so a lookup made from the child's directory instead of the
  // caller's would fail.
  fs::create_directories(tmp / "elsewhere");
  // The double colon splits into "/usr/bin", "" and "/bin"; the empty element in the middle stands
  // for the current directory.
  ScopedEnv path("PATH", "/usr/bin::/bin");
  ScopedCwd cwd(tmp / "here");
  RealExecutor ex;
  auto r = ex.Run(Context::Background(), "tool", {});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Stdout, "here\n");
  // Found where the caller stands, even when the child runs elsewhere.
  auto d = ex.RunDir(Context::Background(), tmp / "elsewhere", "tool", {});
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->Stdout, "here\n");
}

// An empty name gets a message of its own, not the one for a name that PATH does not hold.
TEST(RealExecutorTest, EmptyNameIsAnError) {
  auto r = RealExecutor().Run(Context::Background(), "", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "exec: no command");
}

// The cleaning works on the text alone, so the paths need not exist. In "/a/b/../../.." two ".."
// cancel b and a, and the third is dropped at the root, giving "/". In "a/../../b" the first ".."
// cancels a, while the second has nothing left to cancel and stays, giving "../b". A relative path
// with nothing left becomes ".".
TEST(CleanPathTest, Table) {
  struct Case {
    const char* In;
    const char* Out;
  };
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"/a/b", "/a/b"},
      {"/a/b/", "/a/b"},
      {"/a//b///c", "/a/b/c"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/b/../../..", "/"},
      {"/../a", "/a"},
      {"a/b", "a/b"},
      {"./a/", "a"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"../../a/../b", "../../b"},
      {"/tmp/x/sub/deeper/..//", "/tmp/x/sub"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.In), c.Out) << c.In;
}

}  // namespace
}  // namespace corvalith::exec
