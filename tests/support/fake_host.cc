/*
 * Stands in for the machine in tests: time moves when told to, variables and programs come from
 * tables, and file work reaches the real file system through a layer that can inject errors. The
 * host owns these parts and hands them out. One FakeOperations object is shared by the host, its
 * file system and the temporary files it creates, so a test can pick an operation by name, make it
 * fail and later read back what was called. Clock, environment and operations guard their state
 * with their own mutex, so code under test may use them from several threads.
 */
#include "support/fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "exec/local_host.h"
#include "support/patience.h"

namespace corvalith::testing {

// --- FakeClock ---------------------------------------------------------------

exec::WallTime FakeClock::Now() {
  std::lock_guard<std::mutex> lock(mu_);
  // Splits elapsed time into whole seconds and a rest, then carries. With start nanos 900,000,000
  // and 1.2 s elapsed, the sum is 1,100,000,000, so the seconds grow by 1 + 1 and Nanos becomes
  // 100,000,000.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed_);
  exec::WallTime now = start_;
  std::int64_t nanos = now.Nanos + (elapsed_ - secs).count();
  now.UnixSeconds += secs.count() + nanos / 1000000000;
  now.Nanos = static_cast<std::int32_t>(nanos % 1000000000);
  return now;
}

std::chrono::nanoseconds FakeClock::Monotonic() {
  std::lock_guard<std::mutex> lock(mu_);
  return elapsed_;
}

// Blocks until Advance has moved the clock by delay, and returns false if the context was
// cancelled, even when the time was reached too. No real time counts. A zero or negative delay
// returns at once and never shows up as a waiter.
bool FakeClock::Wait(const Context& ctx, std::chrono::nanoseconds delay) {
  if (ctx.Done()) return false;
  if (delay <= std::chrono::nanoseconds::zero()) return true;
  bool cancelled = false;
  // Registered before the lock is taken: the callback takes it.
  Context::Callback onCancel = ctx.OnCancel([&] {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled = true;
    changed_.notify_all();
  });
  // Declared after onCancel and so released before the registration is dropped. The flag captured
  // by reference is declared first and outlives both.
  std::unique_lock<std::mutex> lock(mu_);
  // The deadline counts from the moment the wait begins. At 5 s elapsed, a delay of 2 s ends at 7
  // s; an Advance made before this point does not shorten it.
  const std::chrono::nanoseconds end = elapsed_ + delay;
  ++waiters_;
  // The same condition variable serves sleepers and AwaitWaiters, so a change in the number of
  // waiters must be announced to everyone; each checks its own predicate again.
  changed_.notify_all();
  changed_.wait(lock, [&] { return cancelled || elapsed_ >= end; });
  --waiters_;
  changed_.notify_all();
  return !cancelled;
}

void FakeClock::Advance(std::chrono::nanoseconds by) {
  std::lock_guard<std::mutex> lock(mu_);
  elapsed_ += by;
  changed_.notify_all();
}

// Call this before Advance when another thread is to sleep: a thread that starts waiting after the
// clock has moved sets a later deadline and stays blocked. The count must match exactly, so more
// waiters than asked for also lead to false once the real-time limit kPatience runs out.
bool FakeClock::AwaitWaiters(std::size_t count) {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, kPatience, [&] { return waiters_ == count; });
}

std::size_t FakeClock::Waiters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return waiters_;
}

// --- FakeEnvironment ---------------------------------------------------------

void FakeEnvironment::Set(const std::string& name, std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  vars_[name] = std::move(value);
}

void FakeEnvironment::Unset(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  vars_.erase(name);
}

void FakeEnvironment::AddProgram(const std::string& name, std::string path) {
  std::lock_guard<std::mutex> lock(mu_);
  programs_[name] = std::move(path);
}

// Keeps an unset variable (nullopt) apart from one set to the empty string, and returns a copy, so
// a later Set or Unset does not affect the caller.
std::optional<std::string> FakeEnvironment::Variable(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = vars_.find(name);
  if (found == vars_.end()) return std::nullopt;
  return found->second;
}

Expected<std::string> FakeEnvironment::FindProgram(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto found = programs_.find(name);
  if (found != programs_.end()) return found->second;
  // A name with a slash is a path and fails with an errno error, while a bare name fails as a
  // search of $PATH. Code that tells the two apart can be tested without touching the disk.
  if (name.find('/') != std::string::npos) {
    return Fail(Error::FromErrno(2 /* ENOENT */, "exec \"" + name + "\""));
  }
  return Fail(Error("exec: \"" + name + "\": executable file not found in $PATH"));
}

// Takes no lock here because Variable does; the mutex is not recursive. An unset HOME gives an
// empty string.
std::string FakeEnvironment::HomeDirectory() { return Variable("HOME").value_or(""); }

// --- FakeOperations ----------------------------------------------------------

void FakeOperations::SetFailing(std::string op, int nth) {
  // An nth of 0 makes each later call of the operation fail; otherwise just that one does, counted
  // from here because the counter restarts. One operation can be failing at a time, and a new call
  // replaces the last.
  std::lock_guard<std::mutex> lock(mu_);
  failing_ = std::move(op);
  nth_ = nth;
  count_ = 0;
}

Error FakeOperations::Err() const {
  std::lock_guard<std::mutex> lock(mu_);
  return error_;
}

void FakeOperations::SetErrno(int errnum) {
  std::lock_guard<std::mutex> lock(mu_);
  error_ = Error::FromErrno(errnum, "injected");
}

int FakeOperations::Calls(const std::string& op) const {
  // Counts calls since the object was made, including those that were made to fail; SetFailing
  // does not clear the list.
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(std::count(ops_.begin(), ops_.end(), op));
}

std::vector<std::string> FakeOperations::Records() const {
  std::lock_guard<std::mutex> lock(mu_);
  return records_;
}

// Notes the call and decides whether it is to fail. Recording comes first, so injected failures
// appear in the records too. With nth 2, the first matching call gives false, the second true and
// the third false again.
bool FakeOperations::Fails(const std::string& op, const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  ops_.push_back(op);
  records_.push_back(what.empty() ? op : op + " " + what);
  if (op != failing_) return false;
  ++count_;
  return nth_ == 0 || count_ == nth_;
}

// --- FakeFileSystem ----------------------------------------------------------

namespace {

// Wraps a real temporary file so that writing, syncing and closing it can fail on request, under
// the same counters as the file system that made it.
class FakeFile final : public exec::WritableFile {
 public:
  FakeFile(std::unique_ptr<exec::WritableFile> real, std::shared_ptr<FakeOperations> ops)
      : real_(std::move(real)), ops_(std::move(ops)) {}
  const std::string& Path() const override { return real_->Path(); }
  Expected<void> Write(std::string_view data) override {
    if (ops_->Fails("write", Path())) {
      // A disk that fills up part way: half the data lands, then the error.
      (void)real_->Write(data.substr(0, data.size() / 2));
      return Fail(ops_->Err());
    }
    return real_->Write(data);
  }
  Expected<void> Sync() override {
    if (ops_->Fails("sync", Path())) return Fail(ops_->Err());
    return real_->Sync();
  }
  Expected<void> Close() override {
    // The real file is closed before the failure is decided, so an injected error leaves no open
    // file behind. That error replaces the real result.
    auto closed = real_->Close();
    if (ops_->Fails("close", Path())) return Fail(ops_->Err());
    return closed;
  }

 private:
  std::unique_ptr<exec::WritableFile> real_;
  std::shared_ptr<FakeOperations> ops_;
};

}  // namespace

Expected<exec::FileSnapshot> FakeFileSystem::ReadFile(const std::string& path) {
  return Do("read", path, [&] { return real_->Files().ReadFile(path); });
}
Expected<void> FakeFileSystem::ReadChunks(const std::string& path,
                                          const std::function<bool(std::string_view)>& each) {
  // On an injected failure the caller's function still gets a first piece of real data, as in a
  // read that breaks off midway. Its answer is ignored, and the error follows.
  if (ops_->Fails("chunks", path)) {
    (void)real_->Files().ReadChunks(path, [&](std::string_view piece) {
      (void)each(piece);
      return false;
    });
    return Fail(ops_->Err());
  }
  return real_->Files().ReadChunks(path, each);
}
Expected<exec::FileStamp> FakeFileSystem::Stamp(const std::string& path) {
  return Do("stamp", path, [&] { return real_->Files().Stamp(path); });
}
Expected<std::optional<exec::EntryType>> FakeFileSystem::TypeOf(const std::string& path,
                                                                exec::Links links) {
  return Do("type", path, [&] { return real_->Files().TypeOf(path, links); });
}
Expected<std::unique_ptr<exec::FileLock>> FakeFileSystem::LockExclusive(const std::string& path) {
  return Do("lock", path, [&] { return real_->Files().LockExclusive(path); });
}
Expected<std::vector<exec::DirEntry>> FakeFileSystem::ListDirectory(const std::string& dir) {
  return Do("list", dir, [&] { return real_->Files().ListDirectory(dir); });
}
Expected<void> FakeFileSystem::CreateDirectories(const std::string& dir) {
  return Do("mkdir", dir, [&] { return real_->Files().CreateDirectories(dir); });
}
Expected<std::string> FakeFileSystem::ResolveLinks(const std::string& path) {
  return Do("resolve", path, [&] { return real_->Files().ResolveLinks(path); });
}
Expected<std::string> FakeFileSystem::Canonical(const std::string& path) {
  return Do("canonical", path, [&] { return real_->Files().Canonical(path); });
}
Expected<bool> FakeFileSystem::SameFile(const std::string& a, const std::string& b) {
  return Do("same", a + " " + b, [&] { return real_->Files().SameFile(a, b); });
}
Expected<std::optional<std::uint32_t>> FakeFileSystem::PermissionBits(const std::string& path) {
  return Do("mode", path, [&] { return real_->Files().PermissionBits(path); });
}
Expected<std::unique_ptr<exec::WritableFile>> FakeFileSystem::CreateTemporary(
    const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) {
  // An injected failure comes before any file exists, so nothing is left to clean up. A real error
  // is passed on as it is, and only a file that was made gets wrapped.
  if (ops_->Fails("create", dir)) return Fail(ops_->Err());
  auto file = real_->Files().CreateTemporary(dir, prefix, mode);
  if (!file) return file;
  return std::unique_ptr<exec::WritableFile>(std::make_unique<FakeFile>(std::move(*file), ops_));
}
Expected<void> FakeFileSystem::Rename(const std::string& from, const std::string& to) {
  return Do("rename", from + " " + to, [&] { return real_->Files().Rename(from, to); });
}
Expected<void> FakeFileSystem::Remove(const std::string& path) {
  return Do("remove", path, [&] { return real_->Files().Remove(path); });
}
Expected<void> FakeFileSystem::SyncDirectory(const std::string& dir) {
  return Do("syncdir", dir, [&] { return real_->Files().SyncDirectory(dir); });
}
Expected<std::string> FakeFileSystem::CurrentDirectory() {
  return Do("cwd", "", [&] { return real_->Files().CurrentDirectory(); });
}

// --- FakeHost ----------------------------------------------------------------

FakeHost::FakeHost() : FakeHost(std::make_shared<FakeExecutor>()) {}

// The file system is built from real_ and ops_, and members are initialised in the order the class
// declares them, so both must stay declared ahead of files_.
FakeHost::FakeHost(std::shared_ptr<exec::Executor> programs, std::string name)
    : name_(std::move(name)),
      real_(exec::NewLocalHost()),
      programs_(std::move(programs)),
      ops_(std::make_shared<FakeOperations>()),
      files_(std::make_shared<FakeFileSystem>(real_, ops_)),
      env_(std::make_shared<FakeEnvironment>()),
      clock_(std::make_shared<FakeClock>()) {}

// Gives access to the scripted executor for queuing answers and reading calls. A host built with
// another kind of executor has none, and the test stops here instead of using a null pointer.
FakeExecutor& FakeHost::Executor() const {
  auto* fake = dynamic_cast<FakeExecutor*>(programs_.get());
  if (fake == nullptr) std::abort();  // the host runs real programs
  return *fake;
}

exec::Environment& FakeHost::Env() const {
  if (thisMachinesEnv_) return real_->Env();
  return *env_;
}

Expected<std::unique_ptr<exec::LiveProcess>> FakeHost::Start(
    const std::string& name, const std::vector<std::string>& args) const {
  // The record holds the program and its arguments joined by spaces. The process itself is started
  // by the real host, so answers queued in a FakeExecutor have no effect on it.
  std::string line = name;
  for (const std::string& arg : args) line += " " + arg;
  if (ops_->Fails("start", line)) return Fail(ops_->Err());
  return real_->Start(name, args);
}

void FakeHost::NotifyChildExited(int pid) const {
  // There is no result to carry an error, so a failing "notify" means the message is lost. The
  // call is recorded in either case.
  if (ops_->Fails("notify", std::to_string(pid))) return;
  // Only a real program has a real process to tell.
  if (dynamic_cast<FakeExecutor*>(programs_.get()) == nullptr) real_->NotifyChildExited(pid);
}

Expected<std::unique_ptr<exec::TreeWatch>> FakeHost::WatchTrees(int maxDirectories) const {
  // Without an injected failure this is a real watch on real directories, with the caller's limit
  // passed through.
  if (ops_->Fails("watch", "")) return Fail(ops_->Err());
  return real_->WatchTrees(maxDirectories);
}

}  // namespace corvalith::testing
