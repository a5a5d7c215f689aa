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

Store::Store(std::string path) : Store(std::move(path), DefaultFileSystem()) {}

Store::Store(std::string path, std::shared_ptr<FileSystem> fs)
    : path_(path.empty() ? DefaultStatePath() : std::move(path)), fs_(std::move(fs)) {}

Expected<void> Store::Save(const std::vector<Instance>& instances) {
  std::lock_guard<std::mutex> lock(mu_);
  if (refuseSaves_) {
    return Fail(Error::Wrap("not saving: the unreadable state file " + path_ +
                                " could not be moved aside and is kept as it is",
                            *refuseSaves_));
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

Expected<std::vector<Instance>> Store::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  auto contents = fs_->ReadFile(path_);
  if (!contents && contents.error().Errno() == ENOENT) {
    refuseSaves_.reset();
    return std::vector<Instance>();
  }
  std::optional<Error> unreadable;
  if (!contents) {
    unreadable = contents.error();
  } else {
    auto list = DecodeState(*contents);
    if (list) {
      refuseSaves_.reset();
      return list;
    }
    unreadable = list.error();
  }
  const std::string target = fs_->ResolveLinks(path_).value_or(path_);
  auto aside = SetAside(target);
  if (!aside) {
    return Fail(Error::Wrap("unreadable state file " + target + " could not be moved aside (" +
                                aside.error().Message() + "); changes will not be saved",
                            *unreadable));
  }
  if (!*aside) return Fail(*unreadable);
  return Fail(Error::Wrap("unreadable state file moved aside to " + **aside, *unreadable));
}

Expected<std::optional<std::string>> Store::SetAside(const std::string& target) {
  auto exists = fs_->Exists(target);
  if (exists && !*exists) {
    // Nothing there to protect (a parent is not a directory, say); a save
    // fails or succeeds on its own.
    refuseSaves_.reset();
    return std::optional<std::string>();
  }
  if (!exists) {
    refuseSaves_ = exists.error();
    return Fail(exists.error());
  }
  const std::string base = target + ".corrupt-" + Timestamp::Now().FormatBasicUtc();
  // Never move one set-aside file over another made in the same second.
  std::string aside;
  for (int n = 0; aside.empty(); ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    auto taken = fs_->Exists(candidate);
    if (!taken) {
      refuseSaves_ = taken.error();
      return Fail(taken.error());
    }
    if (!*taken) {
      aside = std::move(candidate);
    } else if (n == 999) {
      refuseSaves_ = Error("no free name to move " + target + " aside to");
      return Fail(*refuseSaves_);
    }
  }
  if (auto moved = fs_->Rename(target, aside); !moved) {
    refuseSaves_ = moved.error();
    return Fail(moved.error());
  }
  refuseSaves_.reset();
  return std::optional<std::string>(std::move(aside));
}

}  // namespace corvalith::session
