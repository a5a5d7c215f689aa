// This machine as a Host: each part of the door wraps the operating-system
// layer.
#include "exec/local_host.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "exec/process.h"
#include "exec/run.h"
#include "os/child.h"
#include "os/clock.h"
#include "os/environment.h"
#include "os/file_system.h"
#include "os/tree_watch.h"

namespace corvalith::exec {

namespace {

// Owns the new file alone and hands each call and its error through unchanged. It has no
// destructor of its own: what becomes of a file nobody closed is decided when file_ is destroyed.
class LocalWritableFile final : public WritableFile {
 public:
  explicit LocalWritableFile(std::unique_ptr<os::NewFile> file) : file_(std::move(file)) {}
  const std::string& Path() const override { return file_->Path(); }
  Expected<void> Write(std::string_view data) override { return file_->Write(data); }
  Expected<void> Sync() override { return file_->Sync(); }
  Expected<void> Close() override { return file_->Close(); }

 private:
  std::unique_ptr<os::NewFile> file_;
};

// Holding the object is holding the lock; destroying it destroys lock_. A caller must therefore
// keep the returned pointer for the whole guarded step, since a discarded result lets go at once.
class LocalFileLock final : public FileLock {
 public:
  explicit LocalFileLock(std::unique_ptr<os::LockedFile> lock) : lock_(std::move(lock)) {}

 private:
  std::unique_ptr<os::LockedFile> lock_;
};

// Has no fields, so concurrent calls share nothing here, and errors arrive as the os layer worded
// them. Only LockExclusive and CreateTemporary do more than forward: they wrap an os object in
// this file's own type.
class LocalFileSystem final : public FileSystem {
 public:
  Expected<FileSnapshot> ReadFile(const std::string& path) override { return os::ReadFile(path); }
  Expected<void> ReadChunks(const std::string& path,
                            const std::function<bool(std::string_view)>& each) override {
    return os::ReadChunks(path, each);
  }
  Expected<FileStamp> Stamp(const std::string& path) override { return os::StampOf(path); }
  Expected<std::optional<EntryType>> TypeOf(const std::string& path, Links links) override {
    return os::TypeAt(path, links);
  }
  Expected<std::unique_ptr<FileLock>> LockExclusive(const std::string& path) override {
    auto lock = os::LockExclusive(path);
    if (!lock) return Fail(lock.error());
    // Ownership moves out of the Expected into the wrapper. The caller deletes it through
    // FileLock, whose virtual destructor is what lets lock_ go.
    return std::unique_ptr<FileLock>(std::make_unique<LocalFileLock>(std::move(*lock)));
  }
  Expected<std::vector<DirEntry>> ListDirectory(const std::string& dir) override {
    return os::ListDirectory(dir);
  }
  Expected<void> CreateDirectories(const std::string& dir) override {
    return os::CreateDirectories(dir);
  }
  Expected<std::string> ResolveLinks(const std::string& path) override {
    return os::ResolveLinks(path);
  }
  Expected<std::string> Canonical(const std::string& path) override {
    return os::CanonicalPath(path);
  }
  Expected<bool> SameFile(const std::string& a, const std::string& b) override {
    return os::SameFile(a, b);
  }
  Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) override {
    return os::PermissionBits(path);
  }
  Expected<std::unique_ptr<WritableFile>> CreateTemporary(
      const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) override {
    auto file = os::CreateTemporary(dir, prefix, mode);
    if (!file) return Fail(file.error());
    return std::unique_ptr<WritableFile>(std::make_unique<LocalWritableFile>(std::move(*file)));
  }
  Expected<void> Rename(const std::string& from, const std::string& to) override {
    return os::Rename(from, to);
  }
  Expected<void> Remove(const std::string& path) override { return os::RemoveFile(path); }
  Expected<void> SyncDirectory(const std::string& dir) override { return os::SyncDirectory(dir); }
  Expected<std::string> CurrentDirectory() override { return os::CurrentDirectory(); }
};

class LocalEnvironment final : public Environment {
 public:
  std::optional<std::string> Variable(const std::string& name) override {
    return os::EnvironmentVariable(name);
  }
  // This lookup names the program RunDir would start, so what Preflight finds is what a later run
  // uses, as long as PATH and the files stay the same.
  Expected<std::string> FindProgram(const std::string& name) override { return LookPath(name); }
  std::string HomeDirectory() override { return os::HomeDirectory(); }
};

class LocalClock final : public Clock {
 public:
  WallTime Now() override { return os::WallClockNow(); }
  std::chrono::nanoseconds Monotonic() override { return os::MonotonicNow(); }

  bool Wait(const Context& ctx, std::chrono::nanoseconds delay) override {
    // Tested before the delay, so that a context already cancelled gives false even for a delay of
    // zero; in the other order that call would return true.
    if (ctx.Done()) return false;
    if (delay <= std::chrono::nanoseconds::zero()) return true;
    struct Wake {
      std::mutex Mu;
      std::condition_variable Cv;
      bool Cancelled = false;
    };
    // Shared because the callback keeps its own reference: the mutex and flag outlive whichever of
    // the two sides finishes first.
    auto wake = std::make_shared<Wake>();
    // Registered before the lock is taken, so that the lock is released
    // before the callback is unregistered (which waits for a callback that
    // is running).
    Context::Callback onCancel = ctx.OnCancel([wake] {
      std::lock_guard<std::mutex> lock(wake->Mu);
      wake->Cancelled = true;
      wake->Cv.notify_all();
    });
    // A cancellation that arrives between the registration and this lock is not lost: the callback
    // has then set Cancelled under the same mutex, and wait_for tests the flag before it sleeps.
    std::unique_lock<std::mutex> lock(wake->Mu);
    // wait_for returns the flag's value at the end, hence the negation: a delay of 5 s cancelled
    // after 2 s gives false, an undisturbed one true. A spurious wake-up finds the flag unset and
    // waits for the rest. A cancellation seen right at the deadline still counts as cancelled.
    return !wake->Cv.wait_for(lock, delay, [&] { return wake->Cancelled; });
  }
};

// Adds no locking: which threads may write, read and kill at the same time rests on Process alone.
class LocalProcess final : public LiveProcess {
 public:
  explicit LocalProcess(std::unique_ptr<Process> process) : process_(std::move(process)) {}
  Expected<void> WriteInput(std::string_view data) override { return process_->WriteInput(data); }
  void CloseInput() override { process_->CloseInput(); }
  Expected<bool> ReadSome(std::string& out, std::string& err) override {
    return process_->ReadSome(out, err);
  }
  void Kill() override { process_->Kill(); }
  std::int64_t Wait() override {
    // The exit is awaited first, then Reap supplies the status. Once a child is reaped the system
    // may give its process number to another program, which is why Kill is forbidden after Wait.
    process_->AwaitExit();
    return process_->Reap();
  }

 private:
  std::unique_ptr<Process> process_;
};

// Keeps no list of roots itself; what is watched and what has changed lives in watcher_, so the
// same root string should be passed to Watch, TakeChanged and Forget.
class LocalTreeWatch final : public TreeWatch {
 public:
  explicit LocalTreeWatch(std::unique_ptr<os::TreeWatcher> watcher)
      : watcher_(std::move(watcher)) {}
  Expected<void> Watch(const std::string& root) override { return watcher_->Watch(root); }
  void Forget(const std::string& root) override { watcher_->Forget(root); }
  bool TakeChanged(const std::string& root) override { return watcher_->TakeChanged(root); }

 private:
  std::unique_ptr<os::TreeWatcher> watcher_;
};

}  // namespace

LocalHost::LocalHost() : LocalHost(std::make_shared<RealExecutor>()) {}

// Only the executor can be exchanged. Files, environment and clock stay this machine's, and Start
// does not go through programs_, so a test double passed here does not stop Start from launching a
// real process.
LocalHost::LocalHost(std::shared_ptr<Executor> programs)
    : programs_(std::move(programs)),
      files_(std::make_unique<LocalFileSystem>()),
      env_(std::make_unique<LocalEnvironment>()),
      clock_(std::make_unique<LocalClock>()) {}

LocalHost::~LocalHost() = default;

Expected<std::unique_ptr<LiveProcess>> LocalHost::Start(
    const std::string& name, const std::vector<std::string>& args) const {
  // The empty directory and empty overrides leave the child this process's working directory and
  // environment. A launch that cannot be prepared returns here, before anything is started.
  auto launch = PrepareLaunch("", name, args, {});
  if (!launch) return Fail(launch.error());
  // The pipe is what WriteInput later writes to; programs run through the Executor get the null
  // device as input instead.
  auto process = Process::Start(*launch, DefaultSpawnMethod(), InputMode::Pipe);
  if (!process) return Fail(process.error());
  return std::unique_ptr<LiveProcess>(std::make_unique<LocalProcess>(std::move(*process)));
}

void LocalHost::NotifyChildExited(int pid) const { os::TellChildExited(pid); }

Expected<std::unique_ptr<TreeWatch>> LocalHost::WatchTrees(int maxDirectories) const {
  auto watcher = os::TreeWatcher::Open(maxDirectories);
  // Returning here means a LocalTreeWatch is built only around an opened watcher, so its methods
  // can use watcher_ without a check.
  if (!watcher) return Fail(watcher.error());
  return std::unique_ptr<TreeWatch>(std::make_unique<LocalTreeWatch>(std::move(*watcher)));
}

// Each call builds a separate host, so code that belongs together should share one returned
// pointer.
std::shared_ptr<Host> NewLocalHost() { return std::make_shared<LocalHost>(); }

}  // namespace corvalith::exec
