#include "session/persistence.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "exec/host.h"
#include "exec/local_host.h"
#include "session/host_clock.h"
#include "session/state_codec.h"
#include "session/timestamp.h"
#include "worktree/path.h"

namespace corvalith::session {

using exec::FileStamp;
using exec::FileSystem;
using exec::WritableFile;

namespace {

// The file's bytes are not kept: their size and two hashes tell whether
// the file read now holds what a store last read or wrote.
struct Digest {
  std::size_t Size = 0;
  std::uint64_t Fnv = 0;
  std::size_t Std = 0;
  friend bool operator==(const Digest&, const Digest&) = default;
};

}  // namespace

struct Store::Known {
  Digest Contents;
  FileStamp Stamp;
};

namespace {

// FNV-1a over the bytes, beside the C++ library's own string hash: two
// unrelated 64-bit hashes and the size, so that the chance of a changed
// file taken for the one known is too small to matter.
Digest DigestOf(std::string_view bytes) {
  std::uint64_t fnv = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    fnv ^= static_cast<unsigned char>(c);
    fnv *= 0x100000001b3ULL;
  }
  return Digest{bytes.size(), fnv, std::hash<std::string_view>{}(bytes)};
}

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

// The names that the temporary files of saves of `target` begin with.
std::string TemporaryPrefix(const std::string& target) { return "." + BaseName(target) + ".tmp-"; }

// Writes `contents` to a new temporary file in `dir` and renames it to
// `target`. Whatever fails, the temporary file does not outlive the call.
Expected<void> ReplaceFile(FileSystem& fs, const std::string& target, const std::string& contents,
                           std::optional<std::uint32_t> mode) {
  const std::string dir = DirName(target);
  auto created = fs.CreateTemporary(dir, TemporaryPrefix(target), mode);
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

// 64-bit FNV-1a, carried on from `h`, over `bytes` and their length (so
// that fields hashed one after another cannot run into each other).
std::uint64_t HashOn(std::uint64_t h, std::string_view bytes) {
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  for (std::size_t n = bytes.size(), i = 0; i < sizeof n; ++i, n >>= 8) {
    h ^= n & 0xff;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::uint64_t HashOn(std::uint64_t h, std::int64_t value) {
  for (std::size_t i = 0; i < sizeof value; ++i) {
    h ^= static_cast<std::uint64_t>(value >> (8 * i)) & 0xff;
    h *= 0x100000001b3ULL;
  }
  return h;
}

// The bits of `h` spread over all of it (the finaliser of SplitMix64).
std::uint64_t Mixed(std::uint64_t h) {
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ULL;

// A record's identity across processes: its worktree path and title (as a
// hash of the two), and which of the records with those two it is (they
// are rare, but a list may hold two records that were never started under
// one title).
using Key = std::pair<std::uint64_t, int>;

std::vector<Key> KeysOf(const std::vector<Instance>& list) {
  std::unordered_map<std::uint64_t, int> seen;
  seen.reserve(list.size());
  std::vector<Key> keys;
  keys.reserve(list.size());
  for (const Instance& inst : list) {
    const std::uint64_t id = Mixed(HashOn(HashOn(kFnvBasis, inst.WorktreePath), inst.Title));
    keys.emplace_back(id, seen[id]++);
  }
  return keys;
}

// A hash of everything of a record that the file holds (all that two
// records that compare equal share).
std::uint64_t RecordHash(const Instance& inst) {
  std::uint64_t h = kFnvBasis;
  for (const std::string* text : {&inst.Title, &inst.FrontierPath, &inst.WorktreePath,
                                  &inst.TmuxSession, &inst.Program, &inst.CurrentTask}) {
    h = HashOn(h, *text);
  }
  for (const std::int64_t value : {static_cast<std::int64_t>(inst.Status), inst.CreatedAt.Seconds,
                                   static_cast<std::int64_t>(inst.CreatedAt.Nanos),
                                   static_cast<std::int64_t>(inst.CreatedAt.OffsetSeconds),
                                   inst.TasksDone, inst.TasksTotal, inst.CurrentTier}) {
    h = HashOn(h, value);
  }
  return Mixed(h);
}

}  // namespace

// What the store keeps of a record of the list its caller holds: its key
// and the hash of its contents, enough to tell which records the caller
// added, removed or changed since.
struct Store::Mark {
  Key Id;
  std::uint64_t Record = 0;
  bool operator<(const Mark& other) const { return Id < other.Id; }
};

std::vector<Store::Mark> Store::MarksOf(const std::vector<Instance>& list) {
  const std::vector<Key> keys = KeysOf(list);
  std::vector<Mark> marks;
  marks.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) marks.push_back(Mark{keys[i], RecordHash(list[i])});
  std::sort(marks.begin(), marks.end());
  return marks;
}

// `current` (the file's list) with the changes that turned the list that
// `base` marks into `next`: records of `base` that `next` lacks are
// removed, records that `next` changed are replaced where the file still
// has them, and records new in `next` take the place of the file's record
// of that key or are appended, in `next`'s order.
std::vector<Instance> Store::Merge(const std::vector<Instance>& current,
                                   const std::vector<Mark>& base,
                                   const std::vector<Instance>& next) {
  const auto before = [&](const Key& key) -> const Mark* {
    const auto at = std::lower_bound(base.begin(), base.end(), Mark{key});
    return at != base.end() && at->Id == key ? &*at : nullptr;
  };
  std::map<Key, const Instance*> after;
  const std::vector<Key> nextKeys = KeysOf(next);
  for (size_t i = 0; i < next.size(); ++i) after.emplace(nextKeys[i], &next[i]);

  std::vector<Instance> merged;
  merged.reserve(current.size() + next.size());
  std::map<Key, bool> placed;
  const std::vector<Key> currentKeys = KeysOf(current);
  for (size_t i = 0; i < current.size(); ++i) {
    const Key& key = currentKeys[i];
    const Mark* was = before(key);
    auto now = after.find(key);
    if (was != nullptr && now == after.end()) continue;  // removed here
    if (now != after.end() && (was == nullptr || was->Record != RecordHash(*now->second))) {
      merged.push_back(*now->second);  // added or changed here
      placed[key] = true;
      continue;
    }
    merged.push_back(current[i]);
  }
  for (size_t i = 0; i < next.size(); ++i) {
    const Key& key = nextKeys[i];
    if (before(key) != nullptr || placed.count(key) != 0) continue;
    merged.push_back(next[i]);
  }
  return merged;
}

namespace {}  // namespace

std::string DefaultStatePath(const exec::Host& host) {
  const std::string home = host.Env().HomeDirectory();
  if (home.empty()) return kStateRelativePath;
  return worktree::JoinPath({home, kStateRelativePath});
}

Store::Store(std::string path, std::shared_ptr<exec::Host> host)
    : host_(std::move(host)),
      path_(path.empty() ? DefaultStatePath(*host_) : std::move(path)),
      known_(std::make_unique<Known>()) {}

Store::Store(std::string path) : Store(std::move(path), exec::NewLocalHost()) {}

Store::~Store() = default;

void Store::SavesPending(bool pending) { savesPending_.store(pending); }

Expected<void> Store::Remove() {
  std::lock_guard<std::mutex> lock(mu_);
  auto removed = host_->Files().Remove(path_);
  if (!removed && removed.error().Errno() != ENOENT) return removed;
  KnowNoFile();
  return {};
}

void Store::KnowNoFile() {
  *known_ = Known{};
  base_.clear();
  mergedOthers_ = false;
}

Expected<void> Store::Save(const std::vector<Instance>& instances) {
  std::lock_guard<std::mutex> lock(mu_);
  if (refuseSaves_) {
    const std::string why = refuseRead_
                                ? "state file " + path_ + " could not be read"
                                : "unreadable state file " + path_ + " could not be moved aside";
    return Fail(Error::Wrap("not saving: the " + why + " and is kept as it is", *refuseSaves_));
  }
  if (auto made = host_->Files().CreateDirectories(DirName(path_)); !made) return made;
  // Write beside the link's target, so that the link itself stays.
  auto target = host_->Files().ResolveLinks(path_);
  if (!target) return Fail(target.error());
  auto locked = host_->Files().LockExclusive(path_ + ".lock");
  if (!locked) return Fail(locked.error());

  // The file as it is now: another monitor may have saved since.
  std::vector<Instance> current;
  auto read = host_->Files().ReadFile(*target);
  if (read) {
    auto list = DecodeState(read->Contents);
    if (!list) return Fail(Error::Wrap("merge with " + *target, list.error()));
    current = std::move(*list);
    read->Contents = std::string();
  } else if (read.error().Errno() != ENOENT) {
    return Fail(read.error());
  }

  std::vector<Instance> merged = Merge(current, base_, instances);
  current = std::vector<Instance>();
  auto document = EncodeState(merged);
  if (!document) return Fail(document.error());
  auto mode = host_->Files().PermissionBits(*target);
  if (!mode) return Fail(mode.error());
  if (auto replaced = ReplaceFile(host_->Files(), *target, *document, *mode); !replaced)
    return replaced;

  // The stamp is only for telling later changes; without it the next
  // Refresh reads the file once more.
  known_->Stamp = host_->Files().Stamp(*target).value_or(FileStamp{});
  known_->Contents = DigestOf(*document);
  mergedOthers_ = merged != instances;
  base_ = MarksOf(instances);
  return {};
}

Expected<std::vector<Instance>> Store::Load() {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string target = host_->Files().ResolveLinks(path_).value_or(path_);
  auto read = host_->Files().ReadFile(target);
  if (!read && read.error().Errno() == ENOENT) {
    refuseSaves_.reset();
    KnowNoFile();
    RemoveLeftovers(target);
    return std::vector<Instance>();
  }
  if (!read) {
    // Not moved aside: there is nothing wrong with the file that a move
    // would mend, and it may well be read again later.
    refuseSaves_ = read.error();
    refuseRead_ = true;
    return Fail(Error::Wrap("state file " + target + " cannot be read; changes will not be saved",
                            read.error()));
  }
  auto list = DecodeState(read->Contents);
  if (list) {
    refuseSaves_.reset();
    *known_ = Known{DigestOf(read->Contents), read->Stamp};
    base_ = MarksOf(*list);
    mergedOthers_ = false;
    RemoveLeftovers(target);
    return list;
  }
  const Error undecodable = list.error();
  KnowNoFile();
  refuseRead_ = false;
  auto aside = SetAside(target);
  RemoveLeftovers(target);
  if (!aside) {
    return Fail(Error::Wrap("unreadable state file " + target + " could not be moved aside (" +
                                aside.error().Message() + "); changes will not be saved",
                            undecodable));
  }
  if (!*aside) return Fail(undecodable);
  return Fail(Error::Wrap("unreadable state file moved aside to " + **aside, undecodable));
}

Expected<std::optional<std::vector<Instance>>> Store::Refresh() {
  using Answer = std::optional<std::vector<Instance>>;
  std::lock_guard<std::mutex> lock(mu_);
  if (savesPending_.load()) return Answer();
  auto stamp = host_->Files().Stamp(path_);
  if (!stamp) return Fail(stamp.error());
  const bool unchanged = *stamp == known_->Stamp && !refuseSaves_;
  if (unchanged && !mergedOthers_) return Answer();

  std::vector<Instance> list;
  if (!unchanged && !stamp->Exists) {
    *known_ = Known{};
  } else {
    auto read = host_->Files().ReadFile(path_);
    if (!read && read.error().Errno() == ENOENT) {
      *known_ = Known{};
    } else if (!read) {
      return Fail(read.error());
    } else if (!unchanged && known_->Stamp.Exists && !mergedOthers_ && !refuseSaves_ &&
               DigestOf(read->Contents) == known_->Contents) {
      // Rewritten with the same contents: nothing to tell.
      known_->Stamp = read->Stamp;
      return Answer();
    } else {
      // Changed, or (unchanged) what the last save wrote with others'
      // records in it.
      auto decoded = DecodeState(read->Contents);
      if (!decoded) return Fail(decoded.error());
      list = std::move(*decoded);
      *known_ = Known{DigestOf(read->Contents), read->Stamp};
    }
  }
  refuseSaves_.reset();
  mergedOthers_ = false;
  base_ = MarksOf(list);
  return Answer(std::move(list));
}

void Store::RemoveLeftovers(const std::string& target) {
  const std::string dir = DirName(target);
  const std::string prefix = TemporaryPrefix(target);
  auto entries = host_->Files().ListDirectory(dir);
  if (!entries) return;
  std::vector<std::string> leftovers;
  for (const exec::DirEntry& entry : *entries) {
    const std::string& name = entry.Name;
    if (name.size() > prefix.size() && name.starts_with(prefix)) leftovers.push_back(name);
  }
  if (leftovers.empty()) return;
  // A save in progress holds the lock while its temporary file exists.
  auto locked = host_->Files().LockExclusive(path_ + ".lock");
  if (!locked) return;
  for (const std::string& name : leftovers) (void)host_->Files().Remove(dir + "/" + name);
}

Expected<std::optional<std::string>> Store::SetAside(const std::string& target) {
  auto exists = host_->Files().Exists(target);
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
  const std::string base = target + ".corrupt-" + NowOn(host_->Time()).FormatBasicUtc();
  // Never move one set-aside file over another made in the same second.
  std::string aside;
  for (int n = 0; aside.empty(); ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    auto taken = host_->Files().Exists(candidate);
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
  if (auto moved = host_->Files().Rename(target, aside); !moved) {
    refuseSaves_ = moved.error();
    return Fail(moved.error());
  }
  refuseSaves_.reset();
  return std::optional<std::string>(std::move(aside));
}

}  // namespace corvalith::session
