#include "session/persistence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "exec/local_host.h"
#include "session/state_codec.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

namespace corvalith::session {
namespace {

namespace fs = std::filesystem;
using corvalith::testing::FakeHost;
using corvalith::testing::PathExists;
using corvalith::testing::ReadFile;
using corvalith::testing::TempDir;
using corvalith::testing::WriteFile;

constexpr char kEmptyDoc[] = "{\n  \"instances\": []\n}";

Instance Named(const std::string& title) {
  Instance inst = NewInstance(title, "", "claude");
  inst.TmuxSession = "qel_" + title;
  return inst;
}

std::string Document(const std::vector<Instance>& list) { return EncodeState(list).value(); }

unsigned Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The entries of `dir`, by name.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets the file-creation mask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Sets (or with nullptr unsets) an environment variable for the lifetime
// of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

bool RunningAsRoot() { return ::geteuid() == 0; }

// A host of this machine's files whose operation `op` fails (Err()).
std::shared_ptr<FakeHost> Failing(const std::string& op) {
  auto host = std::make_shared<FakeHost>();
  host->Ops().SetFailing(op);
  return host;
}

class StoreTest : public ::testing::Test {
 protected:
  std::string Dir() const { return tmp_ / ".corvalith-monitor"; }
  std::string Path() const { return Dir() + "/state.json"; }

  TempDir tmp_;
};

// The home directory is the host's: HOME in its environment.
TEST_F(StoreTest, DefaultPathIsInTheHomeDirectory) {
  auto host = std::make_shared<FakeHost>();
  host->FakeEnv().Set("HOME", "/home/someone");
  EXPECT_EQ(Store("", host).Path(), "/home/someone/.corvalith-monitor/state.json");
  EXPECT_EQ(DefaultStatePath(*host), "/home/someone/.corvalith-monitor/state.json");
  host->FakeEnv().Set("HOME", "/home/someone/");
  EXPECT_EQ(Store("", host).Path(), "/home/someone/.corvalith-monitor/state.json");
  // No home directory known: the path is taken as relative.
  host->FakeEnv().Unset("HOME");
  EXPECT_EQ(Store("", host).Path(), kStateRelativePath);
  EXPECT_EQ(Store("some/where.json", host).Path(), "some/where.json");
  {
    // Without HOME, this machine's home directory is the account's.
    ScopedEnv home("HOME", nullptr);
    const std::string path = Store("").Path();
    EXPECT_TRUE(path.size() > std::string(kStateRelativePath).size() &&
                path.ends_with(std::string("/") + kStateRelativePath))
        << path;
  }
}

// What `corvalith reset` does: the file goes (a link, not its target), the
// store then knows no file, and a file that is not there is no failure.
TEST_F(StoreTest, RemoveDeletesTheFile) {
  Store store(Path());
  ASSERT_TRUE(store.Save({Named("a")}));
  ASSERT_TRUE(store.Remove());
  EXPECT_FALSE(PathExists(Path()));
  EXPECT_TRUE(store.Remove()) << "nothing there";
  auto list = store.Load();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_TRUE(list->empty());

  WriteFile(tmp_ / "target.json", Document({Named("kept")}));
  fs::create_symlink(tmp_ / "target.json", Path());
  ASSERT_TRUE(store.Remove());
  EXPECT_FALSE(fs::is_symlink(Path()));
  EXPECT_TRUE(PathExists(tmp_ / "target.json"));

  WriteFile(Path(), Document({Named("kept")}));
  auto host = Failing("remove");
  host->Ops().SetErrno(EACCES);
  auto refused = Store(Path(), host).Remove();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Errno(), EACCES);
  EXPECT_TRUE(PathExists(Path()));
}

TEST_F(StoreTest, MissingFileLoadsEmptyAndCreatesNothing) {
  Store store(Path());
  auto list = store.Load();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_TRUE(list->empty());
  EXPECT_FALSE(PathExists(Dir()));
  EXPECT_TRUE(Entries(tmp_.Path()).empty());
}

TEST_F(StoreTest, SaveCreatesTheDirectoryAndWritesTheDocument) {
  ScopedUmask mask(022);
  const std::string nested = tmp_ / "a/b/c/state.json";
  Store store(nested);
  ASSERT_TRUE(store.Save({}));
  EXPECT_EQ(ReadFile(nested), kEmptyDoc);
  EXPECT_EQ(Mode(tmp_ / "a"), 0755u);
  EXPECT_EQ(Mode(tmp_ / "a/b/c"), 0755u);
  EXPECT_EQ(Mode(nested), 0644u);
  auto list = store.Load();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
  // Only the state file and its lock file are left in the directory.
  EXPECT_EQ(Entries(tmp_ / "a/b/c"), (std::vector<std::string>{"state.json", "state.json.lock"}));
}

TEST_F(StoreTest, NewFilesFollowTheMask) {
  ScopedUmask mask(027);
  Store store(Path());
  ASSERT_TRUE(store.Save({Named("a")}));
  EXPECT_EQ(Mode(Dir()), 0750u);
  EXPECT_EQ(Mode(Path()), 0640u);
}

TEST_F(StoreTest, ExistingFileKeepsItsPermissionBits) {
  for (unsigned mode : {0600u, 0664u, 0400u}) {
    WriteFile(Path(), kEmptyDoc);
    fs::permissions(Path(), static_cast<fs::perms>(mode));
    Store store(Path());
    ASSERT_TRUE(store.Save({Named("a")}));
    EXPECT_EQ(Mode(Path()), mode);
    EXPECT_EQ(ReadFile(Path()), Document(store.Load().value()));
    fs::remove(Path());
  }
}

TEST_F(StoreTest, SaveThenLoadKeepsEveryRecordInOrder) {
  auto a = Named("a");
  a.Status = Status::Ready;
  a.CreatedAt = Timestamp::Parse("2026-01-02T03:04:05.123456789+05:30").value();
  auto b = Named("b <&> b");
  b.Status = Status::Paused;
  b.TasksDone = 2;
  b.TasksTotal = 5;
  b.CreatedAt = Timestamp::Parse("2026-01-02T03:04:05.000000001-08:00").value();
  auto c = Named("c");
  c.CreatedAt = Timestamp::Parse("2026-01-02T03:04:05Z").value();
  Store store(Path());
  ASSERT_TRUE(store.Save({a, b, c}));
  EXPECT_NE(ReadFile(Path()).find("b \\u003c\\u0026\\u003e b"), std::string::npos);
  auto list = store.Load();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].Status, Status::Ready);
  EXPECT_EQ((*list)[0].CreatedAt, a.CreatedAt);
  EXPECT_EQ((*list)[1].Title, "b <&> b");
  EXPECT_EQ((*list)[1].Status, Status::Paused);
  EXPECT_EQ((*list)[1].CreatedAt, b.CreatedAt);
  EXPECT_EQ((*list)[1].TasksTotal, 5);
  EXPECT_EQ((*list)[2].CreatedAt.Format(), "2026-01-02T03:04:05Z");
}

TEST_F(StoreTest, MissingCreatedAtIsSavedBackAsTheZeroTime) {
  WriteFile(Path(), "{\"instances\":[{\"title\":\"old\"}]}");
  Store store(Path());
  auto list = store.Load();
  ASSERT_TRUE(list);
  ASSERT_TRUE(store.Save(*list));
  EXPECT_NE(ReadFile(Path()).find("\"created_at\": \"0001-01-01T00:00:00Z\""), std::string::npos);
}

TEST_F(StoreTest, SymbolicLinkKeepsTheLink) {
  const std::string real = tmp_ / "dotfiles/state.json";
  WriteFile(real, kEmptyDoc);
  fs::permissions(real, static_cast<fs::perms>(0600));
  fs::create_directories(Dir());
  struct Case {
    std::string Target;  // as written in the link
  };
  for (const Case& c : {Case{real}, Case{"../dotfiles/state.json"}}) {
    fs::remove(Path());
    fs::create_symlink(c.Target, Path());
    Store store(Path());
    ASSERT_TRUE(store.Save({Named("linked")}));
    EXPECT_TRUE(fs::is_symlink(Path())) << c.Target;
    EXPECT_EQ(fs::read_symlink(Path()).string(), c.Target);
    EXPECT_NE(ReadFile(real).find("\"title\": \"linked\""), std::string::npos);
    EXPECT_EQ(Mode(real), 0600u);
    EXPECT_EQ(Entries(tmp_ / "dotfiles"), std::vector<std::string>{"state.json"});
    auto list = store.Load();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
  }
}

TEST_F(StoreTest, LinkToALinkAndADanglingLink) {
  fs::create_directories(Dir());
  fs::create_directories(tmp_ / "real");
  fs::create_symlink(tmp_ / "middle", Path());
  fs::create_symlink("real/state.json", tmp_ / "middle");  // dangling for now
  Store store(Path());
  auto list = store.Load();
  ASSERT_TRUE(list);  // a dangling link is a missing file
  EXPECT_TRUE(list->empty());
  ASSERT_TRUE(store.Save({}));
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_TRUE(fs::is_symlink(tmp_ / "middle"));
  EXPECT_EQ(ReadFile(tmp_ / "real/state.json"), kEmptyDoc);
}

TEST_F(StoreTest, ALoopOfLinksFailsToSaveAndWritesNothing) {
  fs::create_directories(Dir());
  fs::create_symlink(Path(), Path());
  Store store(Path());
  EXPECT_FALSE(store.Save({}));
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(Entries(Dir()), std::vector<std::string>{"state.json"});
}

// The outcome of a corrupt state file, whatever makes it unreadable.
TEST_F(StoreTest, UndecodableFileIsSetAside) {
  const std::string contents[] = {"", "[]", "{\"instances\":[{\"status\":\"1\"}]}", "garbage{"};
  for (const std::string& bad : contents) {
    SCOPED_TRACE("contents: " + bad);
    fs::remove_all(Dir());
    WriteFile(Path(), bad);
    Store store(Path());
    auto list = store.Load();
    ASSERT_FALSE(list);
    // Moved aside, beside the file, with its contents.
    std::vector<std::string> names = Entries(Dir());
    ASSERT_EQ(names.size(), 1u);
    // The error says where the file went, then why it could not be read.
    const std::string told = "unreadable state file moved aside to " + Dir() + "/" + names[0];
    EXPECT_EQ(list.error().Message().rfind(told + ": decode state: ", 0), 0u)
        << list.error().Message();
    EXPECT_TRUE(names[0].starts_with("state.json.corrupt-")) << names[0];
    EXPECT_EQ(names[0].size(), std::string("state.json.corrupt-20261221T101500Z").size());
    EXPECT_TRUE(names[0].ends_with("Z"));
    EXPECT_EQ(ReadFile(Dir() + "/" + names[0]), bad);
    // The next save starts a new file; the old contents stay.
    ASSERT_TRUE(store.Save({Named("fresh")}));
    EXPECT_EQ(Entries(Dir()).size(), 3u);  // with the lock file
    EXPECT_EQ(ReadFile(Dir() + "/" + names[0]), bad);
    auto again = store.Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 1u);
  }
}

// The set-aside name is the UTC time of the host's clock; within one
// second, a number follows it.
TEST_F(StoreTest, SetAsideNeverOverwritesAnEarlierSetAside) {
  auto host = std::make_shared<FakeHost>();
  Store store(Path(), host);
  for (int i = 0; i < 3; ++i) {
    WriteFile(Path(), "bad " + std::to_string(i));
    EXPECT_FALSE(store.Load());
  }
  std::vector<std::string> names = Entries(Dir());
  EXPECT_EQ(names, (std::vector<std::string>{"state.json.corrupt-20261221T101500Z",
                                             "state.json.corrupt-20261221T101500Z-1",
                                             "state.json.corrupt-20261221T101500Z-2"}));
  host->FakeTime().Advance(std::chrono::seconds(61));
  WriteFile(Path(), "bad 3");
  EXPECT_FALSE(store.Load());
  EXPECT_TRUE(PathExists(Dir() + "/state.json.corrupt-20261221T101601Z"));
  fs::remove(Dir() + "/state.json.corrupt-20261221T101601Z");
  names = Entries(Dir());
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> contents;
  for (const auto& n : names) contents.push_back(ReadFile(Dir() + "/" + n));
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"bad 0", "bad 1", "bad 2"}));
}

// What cannot be read is left where it is, and no save goes over it: a
// directory, a FIFO (refused at once, never waited on), a device.
TEST_F(StoreTest, WhatIsNoRegularFileIsRefusedAndKept) {
  fs::create_directories(Path());
  WriteFile(Path() + "/keep", "x");
  Store store(Path());
  auto loaded = store.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message(), "state file " + Path() +
                                          " cannot be read; changes will not be saved: read " +
                                          Path() + ": not a regular file");
  auto saved = store.Save({Named("a")});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Message().starts_with("not saving: ")) << saved.error().Message();
  EXPECT_EQ(ReadFile(Path() + "/keep"), "x");
  EXPECT_EQ(Entries(Dir()), std::vector<std::string>{"state.json"});

  // A link to a device: refused, and nothing is written there.
  fs::remove_all(Dir());
  fs::create_directories(Dir());
  fs::create_symlink("/dev/null", Path());
  Store device(Path());
  EXPECT_FALSE(device.Load());
  EXPECT_FALSE(device.Save({Named("a")}));
  EXPECT_TRUE(fs::is_symlink(Path()));
  // Nor by a store that never loaded it.
  auto unloaded = Store(Path()).Save({Named("a")});
  ASSERT_FALSE(unloaded);
  EXPECT_EQ(unloaded.error().Message(), "read /dev/null: not a regular file");
}

TEST_F(StoreTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  fs::create_directories(Dir());
  ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
  Store store(Path());
  auto loading = std::async(std::launch::async, [&] { return store.Load(); });
  if (loading.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Blocked in open or read: give it a writer that ends at once, so that
    // the test can end, and fail.
    int fd = ::open(Path().c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    FAIL() << "Load waited on the FIFO";
  }
  auto loaded = loading.get();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().Message().find("not a regular file"), std::string::npos)
      << loaded.error().Message();
  EXPECT_FALSE(store.Save({}));
  EXPECT_EQ(Entries(Dir()), std::vector<std::string>{"state.json"});
}

TEST_F(StoreTest, CorruptTargetOfALinkIsSetAsideAndTheLinkStays) {
  const std::string real = tmp_ / "dotfiles/state.json";
  WriteFile(real, "not json");
  fs::create_directories(Dir());
  fs::create_symlink(real, Path());
  Store store(Path());
  EXPECT_FALSE(store.Load());
  EXPECT_TRUE(fs::is_symlink(Path()));
  std::vector<std::string> names = Entries(tmp_ / "dotfiles");
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("state.json.corrupt-"));
  ASSERT_TRUE(store.Save({}));
  EXPECT_TRUE(fs::is_symlink(Path()));
  EXPECT_EQ(ReadFile(real), kEmptyDoc);
}

// A file that cannot be read (an I/O error, no descriptor left, no
// permission) may be read later: it is not moved, the load says why, and
// no save goes over it until a load reads it.
TEST_F(StoreTest, AnUnreadableFileIsKeptAndNotSavedOver) {
  for (int errnum : {EIO, EMFILE, EACCES}) {
    SCOPED_TRACE(errnum);
    WriteFile(Path(), Document({Named("kept")}));
    const std::string before = ReadFile(Path());
    auto faulty = Failing("read");
    faulty->Ops().SetErrno(errnum);
    Store store(Path(), faulty);
    auto list = store.Load();
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().Is(faulty->Ops().Err()));  // wrapped, not replaced
    EXPECT_EQ(list.error().Errno(), errnum);
    EXPECT_EQ(list.error().Message(),
              "state file " + Path() +
                  " cannot be read; changes will not be saved: " + faulty->Ops().Err().Message());
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(Entries(Dir()), std::vector<std::string>{"state.json"});
    faulty->Ops().SetFailing("");
    EXPECT_FALSE(store.Save({Named("new")}));
    EXPECT_EQ(ReadFile(Path()), before);
    // Readable again: the load lifts the refusal.
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(store.Save({Named("kept"), Named("new")}));
    auto again = store.Load();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 2u);
    fs::remove_all(Dir());
  }
}

TEST_F(StoreTest, UnreadableByPermissionIsKept) {
  if (RunningAsRoot()) GTEST_SKIP() << "root reads any file";
  WriteFile(Path(), kEmptyDoc);
  fs::permissions(Path(), fs::perms::none);
  Store store(Path());
  auto list = store.Load();
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().Errno(), EACCES);
  EXPECT_TRUE(PathExists(Path()));
  EXPECT_FALSE(store.Save({}));
  fs::permissions(Path(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(Path()), kEmptyDoc);
}

TEST_F(StoreTest, WhenMovingAsideFailsSavesRefuse) {
  WriteFile(Path(), "corrupt");
  auto faulty = Failing("rename");
  Store store(Path(), faulty);
  auto loaded = store.Load();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().Message().rfind(
                "unreadable state file " + Path() + " could not be moved aside (" +
                    faulty->Ops().Err().Message() + "); changes will not be saved: decode state: ",
                0),
            0u)
      << loaded.error().Message();
  EXPECT_EQ(ReadFile(Path()), "corrupt");
  for (int i = 0; i < 2; ++i) {
    auto saved = store.Save({Named("a")});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().Message().find("could not be moved aside"), std::string::npos)
        << saved.error().Message();
    EXPECT_EQ(ReadFile(Path()), "corrupt");
  }
  EXPECT_EQ(Entries(Dir()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(faulty->Ops().Calls("create"), 0);  // nothing was even attempted

  // A later load that can move it aside lifts the refusal.
  faulty->Ops().SetFailing("");
  EXPECT_FALSE(store.Load());
  ASSERT_TRUE(store.Save({}));
  EXPECT_EQ(ReadFile(Path()), kEmptyDoc);
}

TEST_F(StoreTest, WhenMovingAsideFailsByPermissionSavesRefuse) {
  if (RunningAsRoot()) GTEST_SKIP() << "root writes any directory";
  WriteFile(Path(), "corrupt");
  fs::permissions(Dir(), fs::perms::owner_read | fs::perms::owner_exec);
  Store store(Path());
  EXPECT_FALSE(store.Load());
  fs::permissions(Dir(), fs::perms::owner_all);
  EXPECT_FALSE(store.Save({}));
  EXPECT_EQ(ReadFile(Path()), "corrupt");
}

TEST_F(StoreTest, AnotherStoreOfTheSameFileIsNotBlocked) {
  // The refusal belongs to the store that could not move the file aside.
  WriteFile(Path(), "corrupt");
  Store blocked(Path(), Failing("rename"));
  EXPECT_FALSE(blocked.Load());
  EXPECT_FALSE(blocked.Save({}));
  Store other(Path());
  EXPECT_FALSE(other.Load());  // moves it aside
  EXPECT_TRUE(other.Save({}));
}

// A save that fails at any step leaves the previous file as it was and no
// temporary file behind.
TEST_F(StoreTest, InterruptedSaveKeepsThePreviousFile) {
  Store old(Path());
  ASSERT_TRUE(old.Save({Named("previous")}));
  const std::string before = ReadFile(Path());
  for (const char* step :
       {"mkdir", "resolve", "lock", "read", "mode", "create", "write", "sync", "close", "rename"}) {
    SCOPED_TRACE(step);
    auto faulty = Failing(step);
    Store store(Path(), faulty);
    auto saved = store.Save({Named("new"), Named("newer")});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().Is(faulty->Ops().Err()));
    EXPECT_EQ(saved.error().Message(), faulty->Ops().Err().Message());  // no prefix
    EXPECT_EQ(ReadFile(Path()), before);
    EXPECT_EQ(Entries(Dir()), (std::vector<std::string>{"state.json", "state.json.lock"}));
  }
  // A failing flush of the directory comes after the rename: the save holds.
  auto faulty = Failing("syncdir");
  Store flushing(Path(), faulty);
  ASSERT_TRUE(flushing.Load());
  ASSERT_TRUE(flushing.Save({}));
  EXPECT_EQ(faulty->Ops().Calls("syncdir"), 1);
  EXPECT_EQ(ReadFile(Path()), kEmptyDoc);
}

TEST_F(StoreTest, SaveIntoReadOnlyDirectoryKeepsThePreviousFile) {
  if (RunningAsRoot()) GTEST_SKIP() << "root writes any directory";
  Store store(Path());
  ASSERT_TRUE(store.Save({Named("previous")}));
  const std::string before = ReadFile(Path());
  fs::permissions(Dir(), fs::perms::owner_read | fs::perms::owner_exec);
  auto saved = store.Save({});  // the lock file is there already
  fs::permissions(Dir(), fs::perms::owner_all);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Errno(), EACCES);
  EXPECT_EQ(ReadFile(Path()), before);
}

TEST_F(StoreTest, DirectoryThatIsAFileFailsTheSave) {
  WriteFile(Dir(), "a file");
  auto saved = Store(Path()).Save({});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().Errno(), ENOTDIR);
  EXPECT_EQ(ReadFile(Dir()), "a file");
}

// Threads of one process and stores of their own, each adding its records
// one by one: every save merges, so every record is there at the end, in
// one whole document.
TEST_F(StoreTest, ConcurrentSavesLoseNoRecord) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      Store store(Path());
      // What a monitor shows at first: what it loaded.
      auto loaded = store.Load();
      ASSERT_TRUE(loaded);
      std::vector<Instance> mine = *loaded;
      for (int i = 0; i < 10; ++i) {
        mine.push_back(Named("writer " + std::to_string(t) + " record " + std::to_string(i)));
        EXPECT_TRUE(store.Save(mine));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto list = Store(Path()).Load();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 80u);
  EXPECT_EQ(Entries(Dir()), (std::vector<std::string>{"state.json", "state.json.lock"}));
}

// Two monitors on one file, as the user runs them.
class TwoMonitorsTest : public StoreTest {
 protected:
  std::vector<std::string> Titles(const std::vector<Instance>& list) const {
    std::vector<std::string> titles;
    for (const Instance& inst : list) titles.push_back(inst.Title);
    return titles;
  }
  std::vector<std::string> OnFile() const {
    auto list = Store(Path()).Load();
    EXPECT_TRUE(list) << list.error().Message();
    return Titles(list.value_or(std::vector<Instance>{}));
  }
  // What a monitor does on its tick: takes the file's list when it changed.
  static void Tick(Store& store, std::vector<Instance>& shown) {
    auto fresh = store.Refresh();
    ASSERT_TRUE(fresh) << fresh.error().Message();
    if (*fresh) shown = **fresh;
  }
};

TEST_F(TwoMonitorsTest, TwentyAlternatingCreationsKeepTwentyRecords) {
  Store one(Path());
  Store two(Path());
  std::vector<Instance> shownOne = one.Load().value();
  std::vector<Instance> shownTwo = two.Load().value();
  std::vector<std::string> want;
  for (int i = 0; i < 20; ++i) {
    const std::string title = "instance " + std::to_string(i);
    want.push_back(title);
    // Neither monitor has looked at the file since its own last save.
    std::vector<Instance>& shown = i % 2 == 0 ? shownOne : shownTwo;
    shown.push_back(Named(title));
    ASSERT_TRUE((i % 2 == 0 ? one : two).Save(shown));
  }
  std::vector<std::string> onFile = OnFile();
  std::sort(onFile.begin(), onFile.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(onFile, want);

  // Each monitor is then shown the other's records too, and only once.
  Tick(one, shownOne);
  Tick(two, shownTwo);
  EXPECT_EQ(shownOne.size(), 20u);
  EXPECT_EQ(Titles(shownOne), Titles(shownTwo));
  auto quiet = one.Refresh();
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet) << "nothing changed since";
}

// Whatever field of a record a monitor changes, its save writes the change,
// and a change that another monitor made meanwhile to another record stays.
TEST_F(TwoMonitorsTest, EveryFieldChangedHereIsWrittenAndOthersChangesStay) {
  struct Case {
    const char* Name;
    void (*Change)(Instance&);
  };
  const Case cases[] = {
      {"title", [](Instance& i) { i.Title += "2"; }},
      {"frontier path", [](Instance& i) { i.FrontierPath = "/f"; }},
      {"worktree path", [](Instance& i) { i.WorktreePath = "/w"; }},
      {"session", [](Instance& i) { i.TmuxSession += "x"; }},
      {"status", [](Instance& i) { i.Status = Status::Paused; }},
      {"program", [](Instance& i) { i.Program = "aider"; }},
      {"created at", [](Instance& i) { i.CreatedAt.Seconds += 1; }},
      {"created at nanos", [](Instance& i) { i.CreatedAt.Nanos += 1; }},
      {"created at offset", [](Instance& i) { i.CreatedAt.OffsetSeconds = 3600; }},
      {"tasks done", [](Instance& i) { i.TasksDone = 2; }},
      {"tasks total", [](Instance& i) { i.TasksTotal = 3; }},
      {"tier", [](Instance& i) { i.CurrentTier = 1; }},
      {"task", [](Instance& i) { i.CurrentTask = "t"; }},
  };
  for (const Case& c : cases) {
    fs::remove(Path());
    Store one(Path());
    Store two(Path());
    ASSERT_TRUE(one.Load());
    ASSERT_TRUE(one.Save({Named("a"), Named("b")})) << c.Name;
    std::vector<Instance> shownOne = one.Load().value();
    std::vector<Instance> shownTwo = two.Load().value();
    // Two finishes a task of b; one, which has not looked since, changes a.
    shownTwo[1].TasksDone = 7;
    ASSERT_TRUE(two.Save(shownTwo)) << c.Name;
    c.Change(shownOne[0]);
    ASSERT_TRUE(one.Save(shownOne)) << c.Name;

    // A record whose title or worktree path changed is another instance:
    // the old one goes, the new one comes last.
    std::vector<Instance> onFile = Store(Path()).Load().value();
    ASSERT_EQ(onFile.size(), 2u) << c.Name;
    const bool moved = onFile[0].Title == "b";
    EXPECT_EQ(onFile[moved ? 1 : 0], shownOne[0]) << c.Name;
    EXPECT_EQ(onFile[moved ? 0 : 1].Title, "b") << c.Name;
    EXPECT_EQ(onFile[moved ? 0 : 1].TasksDone, 7) << c.Name;
    // One is shown the file as it is now, two's change in it.
    Tick(one, shownOne);
    EXPECT_EQ(shownOne, onFile) << c.Name;
    EXPECT_EQ(moved, c.Name == std::string("title") || c.Name == std::string("worktree path"));
  }
}

TEST_F(TwoMonitorsTest, AKillInOneIsNotUndoneByTheOthersSave) {
  Store one(Path());
  Store two(Path());
  ASSERT_TRUE(one.Load());
  ASSERT_TRUE(one.Save({Named("a"), Named("b")}));
  std::vector<Instance> shownTwo = two.Load().value();
  ASSERT_EQ(shownTwo.size(), 2u);

  // One kills "a"; two, which still shows it, makes a change of its own.
  ASSERT_TRUE(one.Save({Named("b")}));
  Instance changed = shownTwo[1];
  changed.Status = Status::Paused;
  ASSERT_TRUE(two.Save({shownTwo[0], changed, Named("c")}));
  EXPECT_EQ(OnFile(), (std::vector<std::string>{"b", "c"}));
  auto list = Store(Path()).Load().value();
  EXPECT_EQ(list[0].Status, Status::Paused) << "two's change is kept";

  // A change to a record another monitor removed is dropped with it.
  ASSERT_TRUE(one.Save({}));  // kills b and c... from one's view only b
  std::vector<std::string> after = OnFile();
  EXPECT_EQ(after, std::vector<std::string>{"c"});
  changed.Status = Status::Running;
  ASSERT_TRUE(two.Save({shownTwo[0], changed, Named("c")}));
  EXPECT_EQ(OnFile(), std::vector<std::string>{"c"});

  // Two's tick shows it what is left.
  Tick(two, shownTwo);
  EXPECT_EQ(Titles(shownTwo), std::vector<std::string>{"c"});
}

TEST_F(TwoMonitorsTest, ResetIsNotUndoneByARunningMonitor) {
  Store monitor(Path());
  ASSERT_TRUE(monitor.Load());
  std::vector<Instance> shown = {Named("a"), Named("b")};
  ASSERT_TRUE(monitor.Save(shown));

  fs::remove(Path());  // corvalith reset
  // The next save, before the monitor has looked, writes only its own
  // later change: a new record, and not the records reset removed.
  Instance changed = shown[0];
  changed.Status = Status::Paused;
  shown = {changed, shown[1], Named("c")};
  ASSERT_TRUE(monitor.Save(shown));
  EXPECT_EQ(OnFile(), std::vector<std::string>{"c"});
  Tick(monitor, shown);
  EXPECT_EQ(Titles(shown), std::vector<std::string>{"c"});

  // Reset again, and the monitor's tick shows the empty list.
  fs::remove(Path());
  Tick(monitor, shown);
  EXPECT_TRUE(shown.empty());
  auto quiet = monitor.Refresh();
  ASSERT_TRUE(quiet);
  EXPECT_FALSE(*quiet);
}

// Refresh tells of the file's changes only: not of the store's own saves,
// not of a rewrite with the same contents, and not while saves are
// pending.
TEST_F(TwoMonitorsTest, RefreshReportsOnlyOthersChanges) {
  Store monitor(Path());
  auto none = monitor.Refresh();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no file before, none now";
  ASSERT_TRUE(monitor.Load());
  ASSERT_TRUE(monitor.Save({Named("a")}));
  none = monitor.Refresh();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "its own save";

  const std::string same = ReadFile(Path());
  fs::remove(Path());
  WriteFile(Path(), same);
  none = monitor.Refresh();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "the same contents";

  Store other(Path());
  ASSERT_TRUE(other.Load());
  ASSERT_TRUE(other.Save({Named("a"), Named("b")}));
  monitor.SavesPending(true);
  none = monitor.Refresh();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "a save of its own is still to come";
  monitor.SavesPending(false);
  auto fresh = monitor.Refresh();
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(*fresh);
  EXPECT_EQ(Titles(**fresh), (std::vector<std::string>{"a", "b"}));

  WriteFile(Path(), "garbage");
  auto broken = monitor.Refresh();
  ASSERT_FALSE(broken);
  EXPECT_EQ(ReadFile(Path()), "garbage") << "nothing is moved aside by a refresh";
}

// Saves from another process take the lock as well: two processes that
// alternate saves with no look at the file in between lose nothing.
TEST_F(TwoMonitorsTest, TwoProcessesLoseNoRecord) {
  fs::create_directories(Dir());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Store store(Path());
    auto loaded = store.Load();
    bool ok = loaded.has_value();
    std::vector<Instance> mine = loaded.value_or(std::vector<Instance>{});
    for (int i = 0; i < 25 && ok; ++i) {
      mine.push_back(Named("child " + std::to_string(i)));
      ok = store.Save(mine).has_value();
    }
    ::_exit(ok ? 0 : 1);
  }
  Store store(Path());
  auto loaded = store.Load();
  ASSERT_TRUE(loaded);
  std::vector<Instance> mine = *loaded;
  for (int i = 0; i < 25; ++i) {
    mine.push_back(Named("parent " + std::to_string(i)));
    EXPECT_TRUE(store.Save(mine));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(OnFile().size(), 50u);
}

// A save killed part way leaves its temporary file; the next load removes
// what saves left, and nothing else.
TEST_F(StoreTest, LoadRemovesWhatInterruptedSavesLeft) {
  Store store(Path());
  ASSERT_TRUE(store.Save({Named("a")}));
  WriteFile(Dir() + "/.state.json.tmp-123-0-456", "half a docu");
  WriteFile(Dir() + "/.state.json.tmp-999-1-1", "");
  WriteFile(Dir() + "/.state.json.tmp-", "not one of ours");
  WriteFile(Dir() + "/state.json.tmp-1", "not one of ours either");
  WriteFile(Dir() + "/.other.json.tmp-1", "another file's");
  auto list = Store(Path()).Load();
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(list->size(), 1u);
  EXPECT_EQ(Entries(Dir()),
            (std::vector<std::string>{".other.json.tmp-1", ".state.json.tmp-", "state.json",
                                      "state.json.lock", "state.json.tmp-1"}));

  // Beside a link's target, where the saves write them; also with no state
  // file left.
  const std::string real = tmp_ / "dotfiles/state.json";
  fs::create_directories(tmp_ / "dotfiles");
  fs::remove(Path());
  fs::create_symlink(real, Path());
  WriteFile(tmp_ / "dotfiles/.state.json.tmp-1-2-3", "left");
  ASSERT_TRUE(Store(Path()).Load());
  EXPECT_TRUE(Entries(tmp_ / "dotfiles").empty());
}

}  // namespace
}  // namespace corvalith::session
