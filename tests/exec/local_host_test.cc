// This machine as a Host: its file operations in real temporary
// directories (each error names its path), its clock (waits that a
// context cuts short), its environment and a long-lived program.
#include "exec/local_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "exec/exec_test_util.h"
#include "support/os_print.h"
#include "support/temp_dir.h"

namespace corvalith::exec {
namespace {

namespace fs = std::filesystem;
using corvalith::exec::testing::ScopedEnv;
using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

// Checks a LocalHost against the real system: files, clock, environment, a running program and
// directory watches. The file cases share a fixture that builds the same small tree in a temporary
// directory before each test, so a test may remove or rename entries without disturbing the next.
// Many checks compare a whole error message, which makes the wording and the paths in it part of
// what is tested. The other cases create their own LocalHost and put back the process-wide state
// they change, such as the working directory, the time zone or a variable.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "dir");
    WriteFile(tmp_ / "file", "contents");
    // Link targets are relative, so they are resolved from the directory that holds the link:
    // "to-dir" leads to "dir" beside it, and "dangling" to a name that is not created.
    fs::create_symlink("dir", tmp_ / "to-dir");
    fs::create_symlink("nowhere", tmp_ / "dangling");
  }

  LocalHost host_;
  // Refers into host_, so host_ has to be declared first: members are initialized in the order of
  // their declaration.
  FileSystem& files_ = host_.Files();
  TempDir tmp_;
};

TEST_F(LocalFilesTest, WhatIsAtAPath) {
  struct Case {
    std::string Name;
    // Own is the type of the entry itself, Followed the type of what it leads to. No value means
    // that nothing is there.
    std::optional<EntryType> Own;
    std::optional<EntryType> Followed;
  };
  const Case cases[] = {
      {"dir", EntryType::Directory, EntryType::Directory},
      {"file", EntryType::Regular, EntryType::Regular},
      {"to-dir", EntryType::Link, EntryType::Directory},
      {"dangling", EntryType::Link, std::nullopt},
      {"missing", std::nullopt, std::nullopt},
      {"file/below", std::nullopt, std::nullopt},  // a parent that is no directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto own = files_.TypeOf(tmp_ / c.Name, Links::Own);
    auto followed = files_.TypeOf(tmp_ / c.Name, Links::Follow);
    // Nothing at the path is a success without a value, not an error, so these assertions hold for
    // "missing" and "file/below" too.
    ASSERT_TRUE(own) << own.error().Message();
    ASSERT_TRUE(followed) << followed.error().Message();
    EXPECT_EQ(*own, c.Own);
    EXPECT_EQ(*followed, c.Followed);
    // Exists looks at the entry itself and IsDirectory at its target. "dangling" therefore exists
    // without being a directory, and "to-dir" is a directory although its own type is a link.
    EXPECT_EQ(files_.Exists(tmp_ / c.Name).value_or(false), c.Own.has_value());
    EXPECT_EQ(files_.IsDirectory(tmp_ / c.Name), c.Followed == EntryType::Directory);
  }
}

TEST_F(LocalFilesTest, CanonicalPathsAndTheSameFile) {
  // Worked through: "to-dir" leads to "dir", ".." goes back up to the temporary directory, and
  // "dir/." ends at "dir".
  auto real = files_.Canonical(tmp_ / "to-dir/../dir/.");
  ASSERT_TRUE(real) << real.error().Message();
  EXPECT_EQ(*real, tmp_ / "dir");
  EXPECT_EQ(files_.CanonicalOr(tmp_ / "to-dir"), tmp_ / "dir");

  auto missing = files_.Canonical(tmp_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Errno(), ENOENT);
  EXPECT_EQ(missing.error().Message(),
            "resolve " + (tmp_ / "missing") + ": No such file or directory");
  // When a path cannot be resolved, CanonicalOr hands back the path it was given, so a caller
  // cannot tell from the result that resolving failed.
  EXPECT_EQ(files_.CanonicalOr(tmp_ / "missing"), tmp_ / "missing");

  // Each fallback in these three checks is the opposite of the expected answer, so an error fails
  // the check. In the last one a missing file must give a plain false, not an error.
  EXPECT_EQ(files_.SameFile(tmp_ / "to-dir", tmp_ / "dir").value_or(false), true);
  EXPECT_EQ(files_.SameFile(tmp_ / "dir", tmp_ / "file").value_or(true), false);
  EXPECT_EQ(files_.SameFile(tmp_ / "dir", tmp_ / "missing").value_or(true), false);
}

TEST_F(LocalFilesTest, ListsEntriesWithTheirOwnTypes) {
  auto entries = files_.ListDirectory(tmp_.Path());
  ASSERT_TRUE(entries) << entries.error().Message();
  std::vector<std::string> listed;
  for (const DirEntry& e : *entries) {
    // Marks a link with "@" and a directory with "/". "to-dir" must get "@", because the listing
    // gives the type of the link and not of its target.
    listed.push_back(e.Name + (e.Type == EntryType::Link        ? "@"
                               : e.Type == EntryType::Directory ? "/"
                                                                : ""));
  }
  // The list is compared as it came, so ListDirectory has to return the entries sorted by name and
  // leave out "." and "..".
  EXPECT_EQ(listed, (std::vector<std::string>{"dangling@", "dir/", "file", "to-dir@"}));

  auto missing = files_.ListDirectory(tmp_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "open " + (tmp_ / "missing") + ": No such file or directory");
}

TEST_F(LocalFilesTest, RemoveAndRenameNameTheirPaths) {
  // The link's target does not exist, so this works only if Remove takes away the link itself.
  ASSERT_TRUE(files_.Remove(tmp_ / "dangling"));
  EXPECT_FALSE(files_.Exists(tmp_ / "dangling").value_or(true));
  auto gone = files_.Remove(tmp_ / "dangling");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Errno(), ENOENT);
  EXPECT_EQ(gone.error().Message(),
            "remove " + (tmp_ / "dangling") + ": No such file or directory");

  ASSERT_TRUE(files_.Rename(tmp_ / "file", tmp_ / "moved"));
  EXPECT_EQ(ReadFile(tmp_ / "moved"), "contents");
  // The source is gone after the first rename, so this fails although the destination exists. The
  // message names both paths, since either could be the cause of a failed rename.
  auto again = files_.Rename(tmp_ / "file", tmp_ / "moved");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(),
            "rename " + (tmp_ / "file") + " " + (tmp_ / "moved") + ": No such file or directory");
}

TEST_F(LocalFilesTest, ReadsAFileWholeAndRefusesTheRest) {
  auto read = files_.ReadFile(tmp_ / "file");
  ASSERT_TRUE(read) << read.error().Message();
  EXPECT_EQ(read->Contents, "contents");
  EXPECT_TRUE(read->Stamp.Exists);
  // The stamp that comes with the contents must equal one taken separately, so that a caller can
  // later compare the two to see whether the file has changed.
  EXPECT_EQ(read->Stamp, files_.Stamp(tmp_ / "file").value_or(FileStamp{}));

  auto dir = files_.ReadFile(tmp_ / "dir");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().Message(), "read " + (tmp_ / "dir") + ": not a regular file");
  // A missing file gives a stamp with Exists false rather than an error. The fallback has Exists
  // set, so an error would fail this check.
  EXPECT_FALSE(files_.Stamp(tmp_ / "missing").value_or(FileStamp{true}).Exists);
}

// A file read in pieces: every piece but the last is whole, they hold the
// file in order, and the reading ends where the reader says so.
TEST_F(LocalFilesTest, ReadsAFileInPiecesUntilTheReaderStops) {
  std::string contents;
  // Goes on until at least 100 bytes lie beyond two full pieces. The numbered lines differ from
  // one another, so pieces lost or handed over in the wrong order would change the joined text.
  for (int i = 0; contents.size() < 2 * kReadChunkBytes + 100; ++i) {
    contents += "line " + std::to_string(i) + "\n";
  }
  WriteFile(tmp_ / "big", contents);
  fs::create_symlink("big", tmp_ / "to-big");
  std::vector<std::size_t> sizes;
  std::string read;
  // Read through a link to show that ReadChunks follows it.
  auto whole = files_.ReadChunks(tmp_ / "to-big", [&](std::string_view piece) {
    sizes.push_back(piece.size());
    read += piece;
    return true;
  });
  ASSERT_TRUE(whole) << whole.error().Message();
  EXPECT_EQ(read, contents);
  // Two full pieces and then the rest, which the loop above made at least 100 bytes long.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kReadChunkBytes, kReadChunkBytes,
                                             contents.size() - 2 * kReadChunkBytes}));

  int calls = 0;
  auto stopped = files_.ReadChunks(tmp_ / "big", [&](std::string_view piece) {
    ++calls;
    EXPECT_EQ(piece, std::string_view(contents).substr(0, kReadChunkBytes));
    // Returning false ends the reading after this piece. That counts as success, so a caller that
    // needs to know whether it saw the whole file has to remember that it stopped.
    return false;
  });
  ASSERT_TRUE(stopped) << stopped.error().Message();
  EXPECT_EQ(calls, 1);

  WriteFile(tmp_ / "empty", "");
  auto empty = files_.ReadChunks(tmp_ / "empty", [&](std::string_view) {
    ++calls;
    return true;
  });
  ASSERT_TRUE(empty) << empty.error().Message();
  // The counter is still 1 from the stopped reading above, so 1 here means that the reader was not
  // called again.
  EXPECT_EQ(calls, 1) << "an empty file hands over no piece";
}

// What ReadFile refuses, ReadChunks refuses in the same words, before it
// hands over anything; a FIFO without a writer is refused at once.
TEST_F(LocalFilesTest, ReadsInPiecesOnlyARegularFile) {
  // A blocking open of a FIFO for reading waits until a writer appears. None does here, so such an
  // open would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((tmp_ / "fifo").c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    std::string Name;
    std::string Want;
    int Errno;
  };
  // A refusal because of the file's type is not a failed system call and carries error number 0. A
  // path that leads nowhere fails at the open and carries ENOENT.
  const Case cases[] = {
      {"dir", "read " + (tmp_ / "dir") + ": not a regular file", 0},
      {"to-dir", "read " + (tmp_ / "to-dir") + ": not a regular file", 0},
      {"fifo", "read " + (tmp_ / "fifo") + ": not a regular file", 0},
      {"missing", "open " + (tmp_ / "missing") + ": No such file or directory", ENOENT},
      {"dangling", "open " + (tmp_ / "dangling") + ": No such file or directory", ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool handed = false;
    // The assignment is also the returned value: it notes that a piece arrived and asks for more.
    auto chunks = files_.ReadChunks(tmp_ / c.Name, [&](std::string_view) { return handed = true; });
    ASSERT_FALSE(chunks);
    EXPECT_EQ(chunks.error().Message(), c.Want);
    EXPECT_EQ(chunks.error().Errno(), c.Errno);
    EXPECT_FALSE(handed);
    auto whole = files_.ReadFile(tmp_ / c.Name);
    ASSERT_FALSE(whole);
    EXPECT_EQ(whole.error().Message(), c.Want) << "as ReadFile says it";
  }
}

TEST_F(LocalFilesTest, MakesDirectoriesAndWritesNewFilesBesideOthers) {
  ASSERT_TRUE(files_.CreateDirectories(tmp_ / "a/b/c"));
  EXPECT_TRUE(files_.IsDirectory(tmp_ / "a/b/c"));
  auto onFile = files_.CreateDirectories(tmp_ / "file/sub");
  ASSERT_FALSE(onFile);
  // "file" is a regular file, so nothing can be created below it, and the error has to say so
  // rather than report a missing path.
  EXPECT_EQ(onFile.error().Errno(), ENOTDIR);

  auto made = files_.CreateTemporary(tmp_ / "a", ".new-", 0600u);
  ASSERT_TRUE(made) << made.error().Message();
  // The new file is owned through this pointer from here on, and its path is asked of the object
  // because only the start of the name is known in advance.
  std::unique_ptr<WritableFile> file = std::move(*made);
  EXPECT_TRUE(file->Path().starts_with(tmp_ / "a/.new-")) << file->Path();
  ASSERT_TRUE(file->Write("written"));
  // Sync comes before Close because it needs the file still open.
  ASSERT_TRUE(file->Sync());
  ASSERT_TRUE(file->Close());
  EXPECT_EQ(ReadFile(file->Path()), "written");
  // The result nests two cases: an error, or success with no value when nothing is there. The
  // fallbacks here and in the next line differ from the expected answers, so an error cannot pass
  // for either.
  EXPECT_EQ(files_.PermissionBits(file->Path()).value_or(std::nullopt), 0600u);
  EXPECT_EQ(files_.PermissionBits(tmp_ / "missing").value_or(0u), std::nullopt);
  EXPECT_TRUE(files_.SyncDirectory(tmp_ / "a"));

  auto lock = files_.LockExclusive(tmp_ / "a/lock");
  ASSERT_TRUE(lock) << lock.error().Message();
  // Nothing created "a/lock" before, so taking the lock must have made the file.
  EXPECT_TRUE(files_.Exists(tmp_ / "a/lock").value_or(false));
}

TEST_F(LocalFilesTest, FollowsLinksInTheLastElement) {
  fs::create_symlink("to-dir", tmp_ / "to-link");
  // Two links are followed in turn, from "to-link" to "to-dir" to "dir". Unlike Canonical,
  // ResolveLinks also succeeds for "dangling" and gives the path where its target would be.
  EXPECT_EQ(files_.ResolveLinks(tmp_ / "to-link").value_or(""), tmp_ / "dir");
  EXPECT_EQ(files_.ResolveLinks(tmp_ / "dangling").value_or(""), tmp_ / "nowhere");
  EXPECT_EQ(files_.ResolveLinks(tmp_ / "file").value_or(""), tmp_ / "file");
}

TEST(LocalHostTest, TheWorkingDirectory) {
  TempDir tmp;
  const fs::path saved = fs::current_path();
  fs::current_path(tmp.Path());
  auto cwd = LocalHost().Files().CurrentDirectory();
  // Restored before the assertions, because a failed ASSERT_TRUE returns at once and would leave
  // the process in a directory that is about to be removed.
  fs::current_path(saved);
  ASSERT_TRUE(cwd) << cwd.error().Message();
  EXPECT_EQ(*cwd, tmp.Path());
}

TEST(LocalHostTest, IsThisMachine) { EXPECT_EQ(LocalHost().Name(), ""); }

// --- The clock ---------------------------------------------------------------

TEST(LocalClockTest, NowCarriesNanosecondsAndTheLocalOffset) {
  struct Case {
    const char* Zone;
    // Seconds east of UTC. A TZ string counts the other way, so "IST-5:30" is 5 * 3600 + 30 * 60 =
    // 19800 and "PST8" is -8 * 3600 = -28800.
    std::int32_t Offset;
  };
  // Zones without daylight saving time, so the offset is known all year.
  const Case cases[] = {{"UTC0", 0}, {"IST-5:30", 19800}, {"PST8", -28800}};
  LocalHost host;
  for (const Case& c : cases) {
    // Held in an optional so that the old TZ can be put back in the middle of the loop body,
    // before the second tzset.
    std::optional<ScopedEnv> tz;
    tz.emplace("TZ", std::string(c.Zone));
    // The C library keeps the zone it last read, so it has to be told to read TZ again, here and
    // once more after TZ is restored.
    tzset();
    const WallTime now = host.Time().Now();
    tz.reset();
    tzset();
    EXPECT_EQ(now.OffsetSeconds, c.Offset) << c.Zone;
    EXPECT_GE(now.Nanos, 0);
    EXPECT_LT(now.Nanos, 1'000'000'000);
    EXPECT_GT(now.UnixSeconds, 20000LL * 86400);  // after 2024
  }
}

TEST(LocalClockTest, TheMonotonicClockNeverGoesBack) {
  LocalHost host;
  const auto first = host.Time().Monotonic();
  // Equal readings are allowed, since two calls may fall within one step of the clock.
  EXPECT_LE(first, host.Time().Monotonic());
}

// A wait ends when its context is cancelled, however long it was to last;
// one whose context is done already, or that has nothing to wait, ends at
// once.
TEST(LocalClockTest, AWaitEndsWhenItsContextIsCancelled) {
  LocalHost host;
  CancelSource done;
  done.Cancel();
  // False means that the wait was cut short and true that its time passed. The hour makes a wait
  // that ignores its context plain to see.
  EXPECT_FALSE(host.Time().Wait(done.GetContext(), std::chrono::hours(1)));
  EXPECT_TRUE(host.Time().Wait(Context::Background(), std::chrono::nanoseconds::zero()));
  EXPECT_TRUE(host.Time().Wait(Context::Background(), std::chrono::seconds(-1)));

  CancelSource cancel;
  // Starts as true so that the final check can pass only if the wait returned false.
  bool passed = true;
  std::thread waiter(
      [&] { passed = host.Time().Wait(cancel.GetContext(), std::chrono::hours(1)); });
  // May come before the thread has begun to wait or during the wait; the result must be the same
  // either way.
  cancel.Cancel();
  // The thread writes to passed without a lock, so it must be joined before the value is read.
  waiter.join();
  EXPECT_FALSE(passed);
}

// --- The environment ---------------------------------------------------------

TEST(LocalEnvironmentTest, VariablesProgramsAndTheHomeDirectory) {
  LocalHost host;
  Environment& env = host.Env();
  {
    ScopedEnv set("CORVALITH_TEST_VARIABLE", std::string("a value"));
    EXPECT_EQ(env.Variable("CORVALITH_TEST_VARIABLE"), "a value");
  }
  {
    ScopedEnv empty("CORVALITH_TEST_VARIABLE", std::string(""));
    EXPECT_EQ(env.Variable("CORVALITH_TEST_VARIABLE"), "");
  }
  // Both scopes have ended and the variable is gone again. Unset gives no value, which is kept
  // apart from the empty string above.
  EXPECT_EQ(env.Variable("CORVALITH_TEST_VARIABLE"), std::nullopt);

  auto sh = env.FindProgram("sh");
  ASSERT_TRUE(sh) << sh.error().Message();
  EXPECT_EQ(sh->front(), '/');
  auto missing = env.FindProgram("no-such-program-of-corvalith");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "exec: \"no-such-program-of-corvalith\": executable file not found in $PATH");

  {
    ScopedEnv home("HOME", std::string("/home/someone"));
    EXPECT_EQ(env.HomeDirectory(), "/home/someone");
  }
  // An unset HOME and an empty one are treated alike: neither is returned as it stands.
  for (const std::optional<std::string>& none :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    ScopedEnv home("HOME", none);
    // The account's own home directory.
    EXPECT_FALSE(env.HomeDirectory().empty());
  }
}

// --- Long-lived programs and tree watches -----------------------------------

TEST(LocalHostTest, StartsAProgramToTalkTo) {
  LocalHost host;
  auto started = host.Start("cat", {});
  ASSERT_TRUE(started) << started.error().Message();
  // A reference into the process that started owns, so started has to outlive its uses.
  LiveProcess& cat = **started;
  ASSERT_TRUE(cat.WriteInput("echoed\n"));
  std::string out;
  std::string err;
  // A pipe may deliver the line in pieces, so this reads until the newline has arrived. An end of
  // the output before that fails the assertion below.
  while (out.find('\n') == std::string::npos) {
    auto more = cat.ReadSome(out, err);
    ASSERT_TRUE(more && *more);
  }
  EXPECT_EQ(out, "echoed\n");
  // cat runs until its input ends. Without this call it would keep waiting for more, and the loop
  // below would not finish.
  cat.CloseInput();
  while (true) {
    auto more = cat.ReadSome(out, err);
    ASSERT_TRUE(more);
    // A false value is the normal end of the output, as opposed to an error, which the assertion
    // above catches.
    if (!*more) break;
  }
  EXPECT_EQ(cat.Wait(), 0);

  // A program that cannot be found is reported by Start itself, so there is no process to wait
  // for.
  auto missing = host.Start("no-such-program-of-corvalith", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(),
            "exec: \"no-such-program-of-corvalith\": executable file not found in $PATH");
}

TEST(LocalHostTest, WatchesTreesWhereTheSystemCan) {
  LocalHost host;
  auto watch = host.WatchTrees(100);
#ifdef __linux__
  ASSERT_TRUE(watch) << watch.error().Message();
  TempDir tmp;
  ASSERT_TRUE((*watch)->Watch(tmp.Path()));
  // The directory is new and untouched since Watch, so starting a watch must not count as a
  // change.
  EXPECT_FALSE((*watch)->TakeChanged(tmp.Path()));
  WriteFile(tmp / "new", "x");
  // Asked straight after the write with no pause, so a change has to be visible as soon as the
  // write is done.
  EXPECT_TRUE((*watch)->TakeChanged(tmp.Path()));
  (*watch)->Forget(tmp.Path());
  // True is the answer here although nothing was written since the last check, so a caller may
  // take it as a reason to look again but not as proof of a change.
  EXPECT_TRUE((*watch)->TakeChanged(tmp.Path())) << "nothing is known of what is not watched";
#else
  // Elsewhere the call must fail openly, so that a caller does not rely on a watch that reports
  // nothing.
  ASSERT_FALSE(watch);
  EXPECT_EQ(watch.error().Message(), "watch: not supported on this system");
#endif
}

}  // namespace
}  // namespace corvalith::exec
