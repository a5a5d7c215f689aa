#include "session/persistence.h"

#include <cerrno>
#include <utility>

#include "session/state_codec.h"
#include "session/timestamp.h"
#include "worktree/path.h"

namespace corvalith::session {

namespace {

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Writes `contents` to a new temporary file in `dir` and renames it to
// `target`. Whatever fails, the temporary file does not outlive the call.
Expected<void> ReplaceFile(FileSystem& fs, const std::string& target, const std::string& contents,
                           std::optional<std::uint32_t> mode) {
  const std::string dir = DirName(target);
  std::string prefix = ".";
  prefix += BaseName(target);
  prefix += ".tmp-";
  auto created = fs.CreateTemporary(dir, prefix, mode);
  if (!created) return Fail(created.error());
  std::unique_ptr<WritableFile> file = std::move(*created);
  const std::string temp = file->Path();

  Expected<void> written = file->Write(contents);
  if (written) written = file->Sync();
  Expected<void> closed = file->Close();
  if (written && !closed) written = closed;
  file.reset();
  if (written) written = fs.Rename(temp, target);
  if (!written) {
    (void)fs.Remove(temp);
    return written;
  }
  // The new contents are in place; flushing the directory entry only makes
  // the rename durable sooner, so a failure here does not fail the save.
  (void)fs.SyncDirectory(dir);
  return {};
}

}  // namespace

std::string DefaultStatePath() {
  const std::string home = HomeDirectory();
  if (home.empty()) return kStateRelativePath;
  return worktree::JoinPath({home, kStateRelativePath});
}

Store::Store(std::string path, std::shared_ptr<FileSystem> fs)
    : path_(std::move(path)), fs_(std::move(fs)) {}

Expected<void> Store::Save(const std::vector<InstancePtr>& instances) {
  std::lock_guard<std::mutex> lock(mu_);
  if (refuse_saves_) {
    return Fail(Error::Wrap("not saving: the unreadable state file " + path_ +
                                " could not be moved aside and is kept as it is",
                            *refuse_saves_));
  }
  if (auto made = fs_->CreateDirectories(DirName(path_)); !made) return made;
  auto document = EncodeState(instances);
  if (!document) return Fail(document.error());

  // Write beside the link's target, so that the link itself stays.
  auto target = fs_->ResolveLinks(path_);
  if (!target) return Fail(target.error());
  auto mode = fs_->PermissionBits(*target);
  if (!mode) return Fail(mode.error());
  return ReplaceFile(*fs_, *target, *document, *mode);
}

Expected<std::vector<InstancePtr>> Store::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  auto contents = fs_->ReadFile(path_);
  if (!contents) {
    if (contents.error().Errno() == ENOENT) {
      refuse_saves_.reset();
      return std::vector<InstancePtr>();
    }
    SetAside(fs_->ResolveLinks(path_).value_or(path_));
    return Fail(contents.error());
  }
  auto list = DecodeState(*contents);
  if (!list) {
    SetAside(fs_->ResolveLinks(path_).value_or(path_));
    return Fail(list.error());
  }
  refuse_saves_.reset();
  return list;
}

void Store::SetAside(const std::string& target) {
  auto exists = fs_->Exists(target);
  if (exists && !*exists) {
    // Nothing there to protect (a parent is not a directory, say); a save
    // fails or succeeds on its own.
    refuse_saves_.reset();
    return;
  }
  if (!exists) {
    refuse_saves_ = exists.error();
    return;
  }
  const std::string base = target + ".corrupt-" + Timestamp::Now().FormatBasicUtc();
  // Never move one set-aside file over another made in the same second.
  std::string aside;
  for (int n = 0; aside.empty(); ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    auto taken = fs_->Exists(candidate);
    if (!taken) {
      refuse_saves_ = taken.error();
      return;
    }
    if (!*taken) {
      aside = std::move(candidate);
    } else if (n == 999) {
      refuse_saves_ = Error("no free name to move " + target + " aside to");
      return;
    }
  }
  if (auto moved = fs_->Rename(target, aside); !moved) {
    refuse_saves_ = moved.error();
    return;
  }
  refuse_saves_.reset();
}

std::shared_ptr<Store> NewStore(std::string path) {
  return NewStore(std::move(path), DefaultFileSystem());
}

std::shared_ptr<Store> NewStore(std::string path, std::shared_ptr<FileSystem> fs) {
  if (path.empty()) path = DefaultStatePath();
  return std::make_shared<Store>(std::move(path), std::move(fs));
}

}  // namespace corvalith::session
