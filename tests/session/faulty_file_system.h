// FaultyFileSystem: the real file system with one chosen operation made to
// fail, for tests of what a failure at each step leaves behind. Operations
// are named "mkdir", "read", "stamp", "lock", "list", "resolve", "mode",
// "exists", "create", "write", "sync", "close", "rename", "remove" and
// "syncdir"; the named one fails with `error` (every time, or only on its
// n-th use), all others do the real thing.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "session/file_system.h"

namespace corvalith::testing {

using session::FileSystem;
using session::WritableFile;

class FaultyFileSystem : public FileSystem {
 public:
  explicit FaultyFileSystem(std::string failing = "", int nth = 0)
      : real_(session::DefaultFileSystem()), failing_(std::move(failing)), nth_(nth) {}

  // The error that the failing operation reports.
  const Error& Err() const { return error_; }
  // Makes it an error with the system error number `errnum`.
  void SetErrno(int errnum) { error_ = Error::FromErrno(errnum, "injected"); }
  void SetFailing(std::string op, int nth = 0) {
    failing_ = std::move(op);
    nth_ = nth;
    count_ = 0;
  }
  // How often `op` has been called.
  int Calls(const std::string& op) const;

  Expected<session::FileSnapshot> ReadFile(const std::string& path) override;
  Expected<session::FileStamp> Stamp(const std::string& path) override;
  Expected<std::unique_ptr<session::FileLock>> LockExclusive(const std::string& path) override;
  Expected<std::vector<std::string>> ListDirectory(const std::string& dir) override;
  Expected<void> CreateDirectories(const std::string& dir) override;
  Expected<std::string> ResolveLinks(const std::string& path) override;
  Expected<std::optional<std::uint32_t>> PermissionBits(const std::string& path) override;
  Expected<bool> Exists(const std::string& path) override;
  Expected<std::unique_ptr<WritableFile>> CreateTemporary(
      const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) override;
  Expected<void> Rename(const std::string& from, const std::string& to) override;
  Expected<void> Remove(const std::string& path) override;
  Expected<void> SyncDirectory(const std::string& dir) override;

  // Whether `op` should fail now (counts the call).
  bool Fails(const std::string& op);

 private:
  std::shared_ptr<FileSystem> real_;
  std::string failing_;
  int nth_;  // 0: every call; n: only the n-th
  int count_ = 0;
  std::vector<std::string> calls_;
  Error error_ = Error::FromErrno(ENOSPC, "injected");
};

}  // namespace corvalith::testing
