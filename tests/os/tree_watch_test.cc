// Watching directory trees for changes, on real directories.
#include "os/tree_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tmux_server.h"

namespace corvalith::os {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::TempDir;
using corvalith::testing::WaitFor;
using corvalith::testing::WriteFile;

// Drives TreeWatcher over real directories: a root is watched, files under it are changed, and
// TakeChanged tells whether anything happened since it was last asked. Asking uses up the answer,
// so many tests pair a wait for true with an immediate false to show that a change is reported
// once. A root without a watch answers true every time, which is how the tests tell a lost or
// refused watch from a quiet one. The fixture provides two sibling directories, root_ and
// outside_, and skips where the system offers no watching.
constexpr std::string_view kNotSupported = "watch: not supported on this system";

// Every case opens its own watcher; where the system has none, the cases
// are skipped.
class TreeWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto probe = TreeWatcher::Open();
    // Only this message skips the test; another failure to open falls through to the assertion and
    // fails it.
    if (!probe && probe.error().Message() == kNotSupported) GTEST_SKIP() << kNotSupported;
    ASSERT_TRUE(probe) << probe.error().Message();
    root_ = tmp_ / "tree";
    outside_ = tmp_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }

  // Returns null after recording a failure, since EXPECT_TRUE does not end the test; callers
  // assert the pointer before they use it.
  static std::unique_ptr<TreeWatcher> Open(int maxDirectories = 20000) {
    auto watcher = TreeWatcher::Open(maxDirectories);
    EXPECT_TRUE(watcher) << watcher.error().Message();
    return watcher ? std::move(*watcher) : nullptr;
  }

  // Whether a change of `root` is reported: the kernel queues events as
  // the changes happen, but the wait keeps the test independent of that.
  static bool SeesChange(TreeWatcher& watcher, const std::string& root) {
    // TakeChanged clears what it reports, so the wait ends with the first true and has then used
    // up that change. A false check after it looks only for leftovers.
    return WaitFor([&] { return watcher.TakeChanged(root); });
  }

  TempDir tmp_;
  std::string root_;
  std::string outside_;
};

void Append(const std::string& path, const std::string& text) {
  // The stream is flushed and closed on return, so the write has reached the kernel before the
  // caller asks about it.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

TEST_F(TreeWatcherTest, EveryKindOfChangeIsSeenOnce) {
  struct Case {
    std::string Name;
    // Files made before the watch starts, relative to the root.
    std::vector<std::string> Files;
    // Changes made one after another; each must be seen once.
    std::vector<std::function<void(const std::string& root, const std::string& outside)>> Steps;
  };
  using Paths = const std::string&;
  // Later steps of a row check that directories made, renamed or moved in by earlier steps are
  // watched too: once a has become c, a write to c/b/file must still be seen.
  const Case cases[] = {
      {"write to a file in a subdirectory",
       {"a/b/file"},
       {[](Paths root, Paths) { Append(root + "/a/b/file", "more"); }}},
      {"truncate a file",
       {"file"},
       {[](Paths root, Paths) { fs::resize_file(root + "/file", 0); }}},
      {"new file in the root", {}, {[](Paths root, Paths) { WriteFile(root + "/new", "x"); }}},
      {"new file in a subdirectory",
       {"a/keep"},
       {[](Paths root, Paths) { WriteFile(root + "/a/new", "x"); }}},
      {"delete a file", {"a/file"}, {[](Paths root, Paths) { fs::remove(root + "/a/file"); }}},
      {"rename a file within the tree",
       {"a/file", "b/keep"},
       {[](Paths root, Paths) { fs::rename(root + "/a/file", root + "/b/renamed"); }}},
      {"move a file out of the tree",
       {"a/file"},
       {[](Paths root, Paths outside) { fs::rename(root + "/a/file", outside + "/file"); }}},
      {"move a file into the tree",
       {"a/keep"},
       {[](Paths root, Paths outside) {
         // This write lands outside the watched root, so only the rename can make the step's
         // change.
         WriteFile(outside + "/file", "x");
         fs::rename(outside + "/file", root + "/a/file");
       }}},
      {"chmod a file",
       {"a/file"},
       {[](Paths root, Paths) {
         fs::permissions(root + "/a/file", fs::perms::owner_read, fs::perm_options::replace);
       }}},
      {"new nested directories, then a file in the deepest",
       {},
       {[](Paths root, Paths) { fs::create_directories(root + "/x/y/z"); },
        [](Paths root, Paths) { WriteFile(root + "/x/y/z/file", "x"); }}},
      {"delete a directory", {"a/b/file"}, {[](Paths root, Paths) { fs::remove_all(root + "/a"); }}},
      {"rename a directory, then write in it",
       {"a/b/file"},
       {[](Paths root, Paths) { fs::rename(root + "/a", root + "/c"); },
        [](Paths root, Paths) { Append(root + "/c/b/file", "more"); },
        [](Paths root, Paths) { WriteFile(root + "/c/b/new", "x"); }}},
      {"move a filled directory in, then write deep in it",
       {},
       {[](Paths root, Paths outside) {
          // d/e arrives inside the moved directory, so the write in the next step is seen only if
          // the watcher also covers what lies below d.
          WriteFile(outside + "/d/e/file", "x");
          fs::rename(outside + "/d", root + "/d");
        },
        [](Paths root, Paths) { Append(root + "/d/e/file", "more"); }}},
      {"move a directory out, then back in",
       {"a/b/file"},
       {[](Paths root, Paths outside) { fs::rename(root + "/a", outside + "/a"); },
        [](Paths root, Paths outside) { fs::rename(outside + "/a", root + "/a"); },
        [](Paths root, Paths) { Append(root + "/a/b/file", "more"); }}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new tree for each row keeps the files of one case out of the next; the fixture's own tree
    // is not used here.
    TempDir tmp;
    const std::string root = tmp / "tree";
    const std::string outside = tmp / "outside";
    fs::create_directories(root);
    fs::create_directories(outside);
    // Made after Watch, these files would count as a change and the check before step 1 would
    // fail.
    for (const auto& file : c.Files) WriteFile(root + "/" + file, "content");
    auto watcher = Open();
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->Watch(root));
    EXPECT_FALSE(watcher->TakeChanged(root));
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      c.Steps[i](root, outside);
      EXPECT_TRUE(SeesChange(*watcher, root));
      // Asked at once, without a wait: an operation that raises several events, such as remove_all
      // on a/b/file, must be gathered into the one answer above.
      EXPECT_FALSE(watcher->TakeChanged(root));
    }
  }
}

TEST_F(TreeWatcherTest, ReadingAndOutsideChangesAreNoChange) {
  WriteFile(root_ + "/a/file", "content");
  ASSERT_EQ(::symlink(outside_.c_str(), (root_ + "/link").c_str()), 0);
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  // Reading and listing change nothing.
  EXPECT_EQ(corvalith::testing::ReadFile(root_ + "/a/file"), "content");
  // a, a/file and link make 3. The iterator does not follow links to directories by default, so
  // nothing of outside_ is counted.
  EXPECT_EQ(std::distance(fs::recursive_directory_iterator(root_), fs::recursive_directory_iterator()),
            3);
  // Changes where a link inside points are not under the root.
  WriteFile(outside_ + "/file", "x");
  fs::create_directories(outside_ + "/dir");
  EXPECT_FALSE(watcher->TakeChanged(root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
}

TEST_F(TreeWatcherTest, DirectoryMovedOutIsNoLongerWatched) {
  WriteFile(root_ + "/a/b/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  fs::rename(root_ + "/a", outside_ + "/a");
  EXPECT_TRUE(SeesChange(*watcher, root_));
  // An inotify watch stays with its directory when that is moved, so the watcher has to drop those
  // of a and a/b itself once it learns of the move. Otherwise these two writes would still be
  // charged to the root.
  Append(outside_ + "/a/b/file", "more");
  WriteFile(outside_ + "/a/new", "x");
  EXPECT_FALSE(watcher->TakeChanged(root_));
}

TEST_F(TreeWatcherTest, GitDirectoriesAreLeftOut) {
  WriteFile(root_ + "/.git/objects/ab/object", "x");
  WriteFile(root_ + "/sub/.git/index", "x");
  WriteFile(root_ + "/sub/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  Append(root_ + "/.git/objects/ab/object", "more");
  WriteFile(root_ + "/.git/index.lock", "x");
  fs::create_directories(root_ + "/.git/refs/heads");
  WriteFile(root_ + "/.git/refs/heads/main", "x");
  fs::remove(root_ + "/sub/.git/index");
  // A mode change of .git is also reported to its parent, the watched root, so leaving .git
  // unwatched is not enough: the event has to be ignored by the entry's name.
  fs::permissions(root_ + "/.git", fs::perms::owner_all, fs::perm_options::replace);
  EXPECT_FALSE(watcher->TakeChanged(root_));
  // A write beside the nested .git shows that only .git is left out, not the directory that holds
  // it.
  Append(root_ + "/sub/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, root_));
}

TEST_F(TreeWatcherTest, UnwatchedRootAlwaysCountsAsChanged) {
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  // Asking neither starts a watch nor settles the answer, so true comes back until Watch succeeds.
  EXPECT_TRUE(watcher->TakeChanged(root_));
  EXPECT_TRUE(watcher->TakeChanged(root_));
  ASSERT_TRUE(watcher->Watch(root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  // Roots are compared as given.
  EXPECT_TRUE(watcher->TakeChanged(root_ + "/"));
}

TEST_F(TreeWatcherTest, WatchingTwiceAndForgetting) {
  WriteFile(root_ + "/a/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  Append(root_ + "/a/file", "more");
  // A second Watch changes nothing, not even the pending change.
  ASSERT_TRUE(watcher->Watch(root_));
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));

  watcher->Forget(root_);
  EXPECT_TRUE(watcher->TakeChanged(root_));
  watcher->Forget(root_);  // not watched: nothing happens
  watcher->Forget(outside_);

  // Watched again, it starts from no change.
  ASSERT_TRUE(watcher->Watch(root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  Append(root_ + "/a/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, root_));
}

TEST_F(TreeWatcherTest, ForgetReleasesItsDirectories) {
  // Three directories each: the root, a and a/b.
  fs::create_directories(root_ + "/a/b");
  fs::create_directories(outside_ + "/c/d");
  // The limit holds for the watcher as a whole, not for each root: the first tree takes all 3
  // places, so the second is refused until Forget frees them.
  auto watcher = Open(3);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  EXPECT_FALSE(watcher->Watch(outside_));
  watcher->Forget(root_);
  ASSERT_TRUE(watcher->Watch(outside_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
  WriteFile(outside_ + "/c/d/file", "x");
  EXPECT_TRUE(SeesChange(*watcher, outside_));
}

TEST_F(TreeWatcherTest, Errors) {
  WriteFile(tmp_ / "file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  struct Case {
    std::string Root;
    int Errno;
  };
  const Case cases[] = {{tmp_ / "missing", ENOENT}, {tmp_ / "file", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Root);
    auto watched = watcher->Watch(c.Root);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().Errno(), c.Errno);
    EXPECT_EQ(watched.error().Message(),
              "watch " + c.Root + ": " + std::strerror(c.Errno));
    // A failed Watch leaves the root unwatched, so a caller that ignores the error is still told
    // to expect changes.
    EXPECT_TRUE(watcher->TakeChanged(c.Root));
  }
}

TEST_F(TreeWatcherTest, DirectoryLimit) {
  // Four directories: the root, a, a/b and c.
  fs::create_directories(root_ + "/a/b");
  fs::create_directories(root_ + "/c");
  fs::create_directories(outside_ + "/x/y");
  // One place short of the four needed, so Watch has to fail and keep none of them.
  auto watcher = Open(3);
  ASSERT_TRUE(watcher);
  auto watched = watcher->Watch(root_);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().Message(), "watch " + root_ + ": directory limit (3) reached");
  // Nothing of the root stays watched: it counts as changed, and all three
  // directories can go to another root.
  EXPECT_TRUE(watcher->TakeChanged(root_));
  // outside_, x and x/y need 3 places, the whole limit; a single place still held for the failed
  // root would make this fail.
  ASSERT_TRUE(watcher->Watch(outside_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
  WriteFile(outside_ + "/x/y/file", "x");
  EXPECT_TRUE(SeesChange(*watcher, outside_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
}

TEST_F(TreeWatcherTest, DirectoryBeyondTheLimitLeavesNothingKnown) {
  auto watcher = Open(2);
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  fs::create_directories(root_ + "/a");  // the second directory: watched
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  fs::create_directories(root_ + "/b");  // the third: cannot be watched
  EXPECT_TRUE(SeesChange(*watcher, root_));
  // Unlike after the first new directory, the answer stays true. Changes inside b could go unseen,
  // so the root is treated as if it had no watch at all.
  EXPECT_TRUE(watcher->TakeChanged(root_));
  EXPECT_TRUE(watcher->TakeChanged(root_));
}

TEST_F(TreeWatcherTest, RemovedRootLeavesNothingKnown) {
  WriteFile(root_ + "/a/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  fs::remove_all(root_);
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_TRUE(watcher->TakeChanged(root_));
  fs::create_directories(root_);
  // The watch went with the removed directory, and a new one at the same path does not bring it
  // back.
  EXPECT_TRUE(watcher->TakeChanged(root_));
}

TEST_F(TreeWatcherTest, TwoRootsAreIndependent) {
  WriteFile(root_ + "/a/file", "x");
  WriteFile(outside_ + "/b/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  ASSERT_TRUE(watcher->Watch(outside_));
  Append(root_ + "/a/file", "more");
  // One watcher serves both roots, so events read while asking about one have to be kept for the
  // root they belong to.
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
  Append(outside_ + "/b/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, outside_));
  EXPECT_FALSE(watcher->TakeChanged(root_));

  // From here on only outside_ is watched, and dropping root_ must not disturb its watches.
  watcher->Forget(root_);
  Append(outside_ + "/b/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, outside_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
}

TEST_F(TreeWatcherTest, NestedRootsShareDirectories) {
  const std::string inner = root_ + "/sub";
  WriteFile(inner + "/deep/file", "x");
  WriteFile(root_ + "/other/file", "x");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  ASSERT_TRUE(watcher->Watch(inner));

  Append(inner + "/deep/file", "more");
  // One append counts for both roots, and taking it for the outer one must leave it pending for
  // the inner one.
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_TRUE(SeesChange(*watcher, inner));
  Append(root_ + "/other/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, root_));
  // other lies under root_ but not under inner, so only the outer root has changed.
  EXPECT_FALSE(watcher->TakeChanged(inner));
  // A directory made in the shared part belongs to both.
  WriteFile(inner + "/new/file", "x");
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_TRUE(SeesChange(*watcher, inner));
  // new did not exist when either Watch ran, so seeing this write twice shows that both roots took
  // the directory up when it appeared.
  Append(inner + "/new/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_TRUE(SeesChange(*watcher, inner));

  // Forgetting the inner root keeps the outer one's watches.
  watcher->Forget(inner);
  Append(inner + "/deep/file", "more");
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  // True because the inner root has no watch any more, not because of the append.
  EXPECT_TRUE(watcher->TakeChanged(inner));
}

// Reads the kernel's limit of queued events per watcher; 0 when unknown.
long MaxQueuedEvents() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  // If the file cannot be opened, the read leaves this value alone and the caller skips its test.
  long value = 0;
  in >> value;
  return value;
}

TEST_F(TreeWatcherTest, LostEventsCountAsChangeEverywhere) {
  const long maxQueued = MaxQueuedEvents();
  // The upper bound also keeps the write loop below to about a million rounds.
  if (maxQueued <= 0 || maxQueued > 1000000) GTEST_SKIP() << "queue limit " << maxQueued;
  WriteFile(root_ + "/a", "x");
  WriteFile(root_ + "/b", "x");
  fs::create_directories(outside_ + "/quiet");
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  ASSERT_TRUE(watcher->Watch(root_));
  ASSERT_TRUE(watcher->Watch(outside_));
  // Writes to two files in turn make events that the kernel cannot merge,
  // more than its queue holds.
  const int a = ::open((root_ + "/a").c_str(), O_WRONLY | O_CLOEXEC);
  const int b = ::open((root_ + "/b").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Runs maxQueued + 1 times: a limit of 16384 gives 16385 writes, one more than fits. No
  // TakeChanged may come in between, since reading events would make room in the queue.
  for (long i = 0; i <= maxQueued; ++i) {
    ASSERT_EQ(::write((i % 2 == 0) ? a : b, "x", 1), 1);
  }
  ::close(a);
  ::close(b);
  // Made while the queue is full: its appearance is lost.
  fs::create_directories(root_ + "/late");
  // Every root counts as changed, the quiet one too.
  EXPECT_TRUE(watcher->TakeChanged(outside_));
  EXPECT_TRUE(watcher->TakeChanged(root_));
  // The overflow is charged to each root once. Unlike a lost watch, it does not leave a root
  // changed for good.
  EXPECT_FALSE(watcher->TakeChanged(outside_));
  EXPECT_FALSE(watcher->TakeChanged(root_));
  // The directory whose appearance was lost is watched all the same.
  WriteFile(root_ + "/late/file", "x");
  // No event told of late, so this write is seen only if the tree was walked again after the
  // overflow.
  EXPECT_TRUE(SeesChange(*watcher, root_));
  EXPECT_FALSE(watcher->TakeChanged(outside_));
}

TEST_F(TreeWatcherTest, UsableFromSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  auto watcher = Open();
  ASSERT_TRUE(watcher);
  std::vector<std::string> roots;
  for (int t = 0; t < kThreads; ++t) {
    roots.push_back(tmp_ / ("root" + std::to_string(t)));
    fs::create_directories(roots.back() + "/sub");
  }
  // Each thread writes only its own element and the reads come after join, so plain ints need no
  // lock.
  std::vector<int> seen(kThreads, 0);
  std::vector<int> quiet(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // roots is filled before the first thread starts and not changed afterwards, so the
      // reference stays valid.
      const std::string& root = roots[t];
      for (int round = 0; round < kRounds; ++round) {
        // Returns instead of asserting: a failed Watch leaves the counts short of kRounds, and the
        // checks after join report it.
        if (!watcher->Watch(root)) return;
        if (!watcher->TakeChanged(root)) ++quiet[t];
        WriteFile(root + "/sub/file" + std::to_string(round), "x");
        // Another thread's call may be the one that reads this root's event, so the change has to
        // be held until this root is asked about.
        if (WaitFor([&] { return watcher->TakeChanged(root); })) ++seen[t];
        // Every round begins unwatched, so the 4 threads put up to 200 Watch and Forget pairs
        // among each other's events.
        watcher->Forget(root);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Both counts must be full: 50 seen means that no change was lost, 50 quiet that none leaked
    // in from another round or root.
    EXPECT_EQ(seen[t], kRounds) << roots[t];
    EXPECT_EQ(quiet[t], kRounds) << roots[t];
  }
}

}  // namespace
}  // namespace corvalith::os
