/*
 * Wraps a real file system and makes chosen operations fail. Each file system operation first
 * passes its name to Fails, which records it and decides; on true the prepared error is returned,
 * otherwise the call goes on to the real file system. Files from CreateTemporary are wrapped in
 * FaultyFile, which asks the same FaultyFileSystem, so their writes, syncs and closes share its
 * log and counter.
 */
#include "faulty_file_system.h"

#include <algorithm>
#include <cerrno>

namespace corvalith::testing {

using session::DefaultFileSystem;

namespace {

class FaultyFile : public WritableFile {
 public:
  FaultyFile(std::unique_ptr<WritableFile> real, FaultyFileSystem* fs)
      : real_(std::move(real)), fs_(fs) {}
  const std::string& Path() const override { return real_->Path(); }
  Expected<void> Write(std::string_view data) override {
    // The half is rounded down: of 5 bytes 2 are written, of 1 none. The result of the short write
    // is dropped, as the injected error is returned either way.
    if (fs_->Fails("write")) {
      // A disk that fills up part way: half the data lands, then the error.
      (void)real_->Write(data.substr(0, data.size() / 2));
      return Fail(fs_->Err());
    }
    return real_->Write(data);
  }
  Expected<void> Sync() override {
    if (fs_->Fails("sync")) return Fail(fs_->Err());
    return real_->Sync();
  }
  Expected<void> Close() override {
    // The real file is closed first, so an injected failure does not leave it open.
    auto closed = real_->Close();
    if (fs_->Fails("close")) return Fail(fs_->Err());
    return closed;
  }

 private:
  std::unique_ptr<WritableFile> real_;
  // Not owned: the file system must outlive the files it hands out.
  FaultyFileSystem* fs_;
};

}  // namespace

// Only calls of the failing operation advance count_. With failing_ "write" and nth_ 2, the first
// write passes, the second fails and the third passes again; with nth_ 0 all of them fail.
bool FaultyFileSystem::Fails(const std::string& op) {
  calls_.push_back(op);
  if (op != failing_) return false;
  ++count_;
  return nth_ == 0 || count_ == nth_;
}

// Counts attempts, including those that were made to fail.
int FaultyFileSystem::Calls(const std::string& op) const {
  return static_cast<int>(std::count(calls_.begin(), calls_.end(), op));
}

Expected<session::FileSnapshot> FaultyFileSystem::ReadFile(const std::string& path) {
  if (Fails("read")) return Fail(error_);
  return real_->ReadFile(path);
}
Expected<session::FileStamp> FaultyFileSystem::Stamp(const std::string& path) {
  if (Fails("stamp")) return Fail(error_);
  return real_->Stamp(path);
}
Expected<std::unique_ptr<session::FileLock>> FaultyFileSystem::LockExclusive(
    const std::string& path) {
  if (Fails("lock")) return Fail(error_);
  return real_->LockExclusive(path);
}
Expected<std::vector<std::string>> FaultyFileSystem::ListDirectory(const std::string& dir) {
  if (Fails("list")) return Fail(error_);
  return real_->ListDirectory(dir);
}
Expected<void> FaultyFileSystem::CreateDirectories(const std::string& dir) {
  if (Fails("mkdir")) return Fail(error_);
  return real_->CreateDirectories(dir);
}
Expected<std::string> FaultyFileSystem::ResolveLinks(const std::string& path) {
  if (Fails("resolve")) return Fail(error_);
  return real_->ResolveLinks(path);
}
Expected<std::optional<std::uint32_t>> FaultyFileSystem::PermissionBits(const std::string& path) {
  if (Fails("mode")) return Fail(error_);
  return real_->PermissionBits(path);
}
Expected<bool> FaultyFileSystem::Exists(const std::string& path) {
  if (Fails("exists")) return Fail(error_);
  return real_->Exists(path);
}
Expected<std::unique_ptr<WritableFile>> FaultyFileSystem::CreateTemporary(
    const std::string& dir, std::string_view prefix, std::optional<std::uint32_t> mode) {
  if (Fails("create")) return Fail(error_);
  auto file = real_->CreateTemporary(dir, prefix, mode);
  // A real failure is passed on unchanged, as there is no file to wrap.
  if (!file) return file;
  return std::unique_ptr<WritableFile>(std::make_unique<FaultyFile>(std::move(*file), this));
}
Expected<void> FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  if (Fails("rename")) return Fail(error_);
  return real_->Rename(from, to);
}
Expected<void> FaultyFileSystem::Remove(const std::string& path) {
  if (Fails("remove")) return Fail(error_);
  return real_->Remove(path);
}
Expected<void> FaultyFileSystem::SyncDirectory(const std::string& dir) {
  if (Fails("syncdir")) return Fail(error_);
  return real_->SyncDirectory(dir);
}

}  // namespace corvalith::testing
