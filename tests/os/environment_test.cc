// The environment built for children, and the lookup of programs on PATH.
#include "os/environment.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvalith::os {
namespace {

using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

// Checks how ChildEnvironment merges settings into the inherited environment and how
// FindExecutable resolves a program name. Both depend on the process's own variables, so the tests
// change those through ScopedVar, which saves the old value, sets or unsets the variable and puts
// the old state back when the scope ends. WithPrefix narrows a result to the entries under test,
// and WriteProgram makes files with or without execute permission for the lookups.
class ScopedVar {
 public:
  ScopedVar(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied into a string at once, since the pointer from getenv may not survive the change
    // below. A variable that was unset leaves old_ without a value, and the destructor then unsets
    // it again.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~ScopedVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  // A copy would restore the variable a second time, perhaps over a later change.
  ScopedVar(const ScopedVar&) = delete;
  ScopedVar& operator=(const ScopedVar&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::vector<std::string> WithPrefix(const std::vector<std::string>& env, const std::string& p) {
  std::vector<std::string> out;
  for (const auto& e : env) {
    if (e.starts_with(p)) out.push_back(e);
  }
  return out;
}

TEST(ChildEnvironmentTest, SetsReplacesAndUnsets) {
  ScopedVar a("CORVALITH_OS_A", "old");
  ScopedVar b("CORVALITH_OS_B", "kept");
  ScopedVar c("CORVALITH_OS_C", "gone");
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Set;
    std::vector<std::string> Unset;
    std::vector<std::string> Want;  // the CORVALITH_OS_ entries, in order
  };
  const Case cases[] = {
      {"unchanged", {}, {}, {"CORVALITH_OS_A=old", "CORVALITH_OS_B=kept", "CORVALITH_OS_C=gone"}},
      {"replaced in place",
       {{"CORVALITH_OS_A", "new"}},
       {},
       {"CORVALITH_OS_A=new", "CORVALITH_OS_B=kept", "CORVALITH_OS_C=gone"}},
      {"added at the end",
       {{"CORVALITH_OS_Z", "z"}},
       {"CORVALITH_OS_C"},
       {"CORVALITH_OS_A=old", "CORVALITH_OS_B=kept", "CORVALITH_OS_Z=z"}},
      {"unset only", {}, {"CORVALITH_OS_A", "CORVALITH_OS_B"}, {"CORVALITH_OS_C=gone"}},
  };
  for (const auto& c0 : cases) {
    SCOPED_TRACE(c0.Name);
    auto env = WithPrefix(ChildEnvironment(c0.Set, c0.Unset), "CORVALITH_OS_");
    // setenv may place new variables anywhere; compare as sets where the
    // order is not ours to decide, but set ones must replace, not duplicate.
    std::vector<std::string> got = env;
    std::vector<std::string> want = c0.Want;
    // Sorting keeps duplicates, so A=old left beside A=new would still make the two vectors
    // differ.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

TEST(ChildEnvironmentTest, AddedVariablesFollowInheritedOnes) {
  ScopedVar a("CORVALITH_OS_A", "old");
  auto env = ChildEnvironment({{"CORVALITH_OS_NEW", "1"}});
  ASSERT_FALSE(env.empty());
  EXPECT_EQ(env.back(), "CORVALITH_OS_NEW=1");
}

void WriteProgram(const std::string& path, bool executable) {
  WriteFile(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FindExecutableTest, LooksUpPath) {
  TempDir tmp;
  WriteProgram(tmp / "a/tool", false);
  WriteProgram(tmp / "b/tool", true);
  WriteProgram(tmp / "c/tool", true);
  ScopedVar path("PATH", (tmp / "a") + ":" + (tmp / "b") + ":" + (tmp / "c"));
  auto found = FindExecutable("tool", "");
  ASSERT_TRUE(found) << found.error().Message();
  // a/tool comes first on PATH but is not executable, so the search has to go past it; b/tool then
  // wins over c/tool by order.
  EXPECT_EQ(*found, tmp / "b/tool");
}

TEST(FindExecutableTest, ReportsWhyNothingWasFound) {
  TempDir tmp;
  WriteProgram(tmp / "plain/tool", false);
  struct Case {
    std::optional<std::string> Path;
    std::string Name;
    int Errno;
  };
  // A file without execute permission gives EACCES and a missing one ENOENT, also when PATH is
  // unset. Names with a slash are judged by themselves: the plain file gives EACCES, the directory
  // EISDIR.
  const Case cases[] = {
      {tmp / "plain", "tool", EACCES},
      {tmp / "nowhere", "tool", ENOENT},
      {std::nullopt, "tool", ENOENT},
      {std::string(""), "tool", ENOENT},
      {tmp / "plain", tmp / "plain/tool", EACCES},
      {tmp / "plain", tmp / "plain", EISDIR},
      {tmp / "plain", "", ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ScopedVar path("PATH", c.Path);
    auto found = FindExecutable(c.Name, "");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Errno(), c.Errno);
  }
}

TEST(FindExecutableTest, RelativeNamesAndElements) {
  TempDir tmp;
  WriteProgram(tmp / "dir/bin/tool", true);
  // A name with a slash is relative to the child's directory.
  auto inDir = FindExecutable("bin/tool", tmp / "dir");
  ASSERT_TRUE(inDir) << inDir.error().Message();
  // The name comes back as given, not joined to the directory it was looked up in.
  EXPECT_EQ(*inDir, "bin/tool");
  // A relative PATH element is made absolute.
  auto cwd = CurrentDirectory();
  ASSERT_TRUE(cwd);
  // Relative elements are resolved against this process's directory, so the test moves there; the
  // "/" passed to the lookup must have no part in the result.
  ASSERT_EQ(::chdir((tmp / "dir").c_str()), 0);
  ScopedVar path("PATH", "bin");
  auto found = FindExecutable("tool", "/");
  // Goes back before the result is checked, because a failed ASSERT returns early and would leave
  // the process in the temporary directory.
  const int back = ::chdir(cwd->c_str());
  ASSERT_EQ(back, 0);
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->front(), '/');
  EXPECT_TRUE(found->ends_with("/dir/bin/tool")) << *found;
}

}  // namespace
}  // namespace corvalith::os
