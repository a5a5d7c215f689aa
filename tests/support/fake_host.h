// FakeHost: a Host for tests. Programs go to an Executor of the test's
// choosing (a FakeExecutor by default, which records every call and answers
// from a script); files are this machine's own (a test works in a TempDir),
// each operation recorded and any one of them made to fail; the
// environment is a map the test fills; and the clock stands still until
// the test moves it, so that no test waits real time for a delay: a wait
// on it returns once the test has moved the clock past its end, or when
// its context is cancelled. Long-lived programs and tree watches are this
// machine's, recorded and failing on request as the files do; so is the
// environment when a test against real programs asks for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exec/host.h"
#include "support/fake_executor.h"

namespace corvalith::testing {

// A clock that only the test moves. It starts at `start` (by default
// 2026-12-21T10:15:00Z) with a monotonic reading of zero.
class FakeClock final : public exec::Clock {
 public:
  static constexpr exec::WallTime kStart{1797848100, 0, 0};

  explicit FakeClock(exec::WallTime start = kStart) : start_(start) {}

  exec::WallTime Now() override;
  std::chrono::nanoseconds Monotonic() override;
  bool Wait(const Context& ctx, std::chrono::nanoseconds delay) override;

  // Moves the clock on by `by`: every wait whose end it reaches returns.
  void Advance(std::chrono::nanoseconds by);

  // Blocks until exactly `count` waits are waiting on the clock (real time,
  // at most kPatience); whether they are. The event a test waits for before
  // it moves the clock past them (or, with 0, for the waits to have ended).
  bool AwaitWaiters(std::size_t count);

  // How many waits are waiting now.
  std::size_t Waiters() const;

 private:
  const exec::WallTime start_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::chrono::nanoseconds elapsed_{0};  // guarded by mu_
  std::size_t waiters_ = 0;              // guarded by mu_
};

// An environment of the test's own: variables in a map, programs found
// only where the test put them, HOME as the home directory.
class FakeEnvironment final : public exec::Environment {
 public:
  void Set(const std::string& name, std::string value);
  void Unset(const std::string& name);
  // Makes FindProgram find `name` at `path`.
  void AddProgram(const std::string& name, std::string path);

  std::optional<std::string> Variable(const std::string& name) override;
  Expected<std::string> FindProgram(const std::string& name) override;
  std::string HomeDirectory() override;

 private:
  std::mutex mu_;
  std::map<std::string, std::string> vars_;
  std::map<std::string, std::string> programs_;
};

// What a FakeHost records of the operations it saw, and which operation it
// makes fail. Operations are named "read", "chunks", "stamp", "type", "lock",
// "list", "mkdir", "resolve", "canonical", "same", "mode", "create",
// "write", "sync", "close", "rename", "remove", "syncdir", "cwd" (files),
// "start", "notify" (programs) and "watch".
class FakeOperations {
 public:
  // Makes `op` fail with Err() from now on (nth 0), or only on its nth
  // call from now on; "" makes nothing fail.
  void SetFailing(std::string op, int nth = 0);
  // The error that the failing operation reports (by default ENOSPC,
  // "injected").
  Error Err() const;
  // Makes it an error with the system error number `errnum`.
  void SetErrno(int errnum);

  // How often `op` was called.
  int Calls(const std::string& op) const;
  // Every operation so far, in order: its name and its paths or arguments
  // ("rename /a /b").
  std::vector<std::string> Records() const;

  // Records the call and tells whether it is to fail.
  bool Fails(const std::string& op, const std::string& what);

 private:
  mutable std::mutex mu_;
  std::string failing_;
  int nth_ = 0;  // 0: every call; n: only the n-th
  int count_ = 0;
  std::vector<std::string> ops_;
  std::vector<std::string> records_;
  Error error_ = Error::FromErrno(28 /* ENOSPC */, "injected");
};

// This machine's files through FakeOperations. Not final: a test may stop
// an operation at a point of its choosing by overriding it.
class FakeFileSystem : public exec::FileSystem {
 public:
  FakeFileSystem(std::shared_ptr<exec::Host> real, std::shared_ptr<FakeOperations> ops)
      : real_(std::move(real)), ops_(std::move(ops)) {}

  Expected<exec::FileSnapshot> ReadFile(const std::string& path) override;
  // When "chunks" is to fail, the read fails part way: the file's first
  // piece (if it has one) is handed over, then the error.
  Expected<void> ReadChunks(const std::string& path,
                            const std::function<bool(std::string_view)>& each) override;
  Expected<exec::FileStamp> Stamp(const std::string& path) override;
  Expected<std::optional<exec::EntryType>> TypeOf(const std::string& path,
                                                  exec::Links links) override;
  Expected<std::unique_ptr<exec::FileLock>> LockExclusive(const std::string& path) override;
  Expected<std::vector<exec::DirEntry>> ListDirectory(const std::string& dir) override;
  Expected<void> CreateDirectories(const std::string& dir) override;
  Expected<std::string> ResolveLinks(const std::string& path) override;
  Expected<std::string> Canonical(const std::string& path) override;
  Expected<bool> SameFile(const std::string& a, const std::string& b) override;
  Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) override;
  Expected<std::unique_ptr<exec::WritableFile>> CreateTemporary(
      const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) override;
  Expected<void> Rename(const std::string& from, const std::string& to) override;
  Expected<void> Remove(const std::string& path) override;
  Expected<void> SyncDirectory(const std::string& dir) override;
  Expected<std::string> CurrentDirectory() override;

  FakeOperations& Ops() { return *ops_; }

 private:
  // The failure of `op` when it is to fail, else what `real` gives.
  template <class Real>
  auto Do(const char* op, const std::string& what, Real real) -> decltype(real()) {
    if (ops_->Fails(op, what)) return Fail(ops_->Err());
    return real();
  }

  std::shared_ptr<exec::Host> real_;
  std::shared_ptr<FakeOperations> ops_;
};

class FakeHost final : public exec::Host {
 public:
  // Programs through a new FakeExecutor.
  FakeHost();
  // Programs through `programs` (a RealExecutor, say), named `name`.
  explicit FakeHost(std::shared_ptr<exec::Executor> programs, std::string name = "");

  // The FakeExecutor that programs go to; only when the host made it, or
  // was given one.
  FakeExecutor& Executor() const;
  FakeEnvironment& FakeEnv() const { return *env_; }
  // Answers from this process's own environment from now on (for tests
  // against real programs, which find each other on its PATH), instead of
  // FakeEnv.
  void UseThisMachinesEnvironment() { thisMachinesEnv_ = true; }
  FakeClock& FakeTime() const { return *clock_; }
  FakeOperations& Ops() const { return *ops_; }
  // Serves files through `files` (one that stops at some point, say) from
  // now on.
  void SetFiles(std::shared_ptr<exec::FileSystem> files) { files_ = std::move(files); }

  const std::string& Name() const override { return name_; }
  std::shared_ptr<exec::Executor> Programs() const override { return programs_; }
  Expected<std::unique_ptr<exec::LiveProcess>> Start(
      const std::string& name, const std::vector<std::string>& args) const override;
  void NotifyChildExited(int pid) const override;
  exec::FileSystem& Files() const override { return *files_; }
  exec::Environment& Env() const override;
  exec::Clock& Time() const override { return *clock_; }
  Expected<std::unique_ptr<exec::TreeWatch>> WatchTrees(int maxDirectories = 20000) const override;

 private:
  std::string name_;
  std::shared_ptr<exec::Host> real_;
  std::shared_ptr<exec::Executor> programs_;
  std::shared_ptr<FakeOperations> ops_;
  std::shared_ptr<exec::FileSystem> files_;
  std::shared_ptr<FakeEnvironment> env_;
  bool thisMachinesEnv_ = false;
  std::shared_ptr<FakeClock> clock_;
};

// A FakeHost whose programs go to `programs`.
inline std::shared_ptr<FakeHost> HostOf(std::shared_ptr<exec::Executor> programs) {
  return std::make_shared<FakeHost>(std::move(programs));
}

}  // namespace corvalith::testing
