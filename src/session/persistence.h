// Store: keeps the list of instances across runs in one JSON file per user,
// by default ".corvalith-monitor/state.json" in the home directory (the
// document's form is in session/state_codec.h), on the files of one host.
// The monitor loads the list once at start, saves it after every change
// and refreshes it from the file while it runs.
//
// Several monitors may share the file: every Save is a merge. Under an
// exclusive lock on "state.json.lock" beside the file (the lock file stays)
// it reads the file as it is now and applies to it only this store's own
// changes: the records that the list handed to Save added, removed or
// changed against the list this store last knew its caller to hold (the
// one Load or Refresh returned, or the one last saved), records matched by
// worktree path and title. So the other monitors' additions and removals
// stay, and a record that another removed (or `reset`, which deletes the
// file: then the file counts as an empty list) is not written back unless
// this store added it anew. Refresh hands the caller the file's list when
// it changed, so that its next changes are made on that list.
//
// Saving never puts the previous file at risk: the new document goes to a
// temporary file beside the state file, is synced, and is renamed over it.
// A state file that is a symbolic link keeps the link (its target gets the
// new contents) and an existing file keeps its permission bits. The next
// Load removes temporary files that interrupted saves left behind.
//
// A state file that was read but cannot be decoded is never overwritten:
// the Load that finds it moves it aside, to
// "state.json.corrupt-20261221T101500Z" beside it (the UTC time of the
// move on the host's clock), so that the next Save starts a new file and the old contents stay.
// When it cannot be moved aside, every later Save of that store refuses
// with an error and leaves the file alone, until a Load succeeds or manages
// to move the file aside. A file that cannot be read at all (no
// permission, an I/O error, no file descriptor left) and anything at the
// path that is not a regular file (a directory, a FIFO, a device) is not
// moved: Load fails at once, without blocking, and saves refuse in the
// same way until a Load or Refresh reads the file.
//
// The store keeps no copy of the records, which its caller holds: of the
// caller's list a key and a hash a record, of the file its stamp and a
// digest of its bytes. A save therefore decodes the file as it is now, and
// a Refresh that is to hand out the list a save merged reads it again.
//
// Thread-safe: one Store may be used from several threads; its state is
// guarded.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/instance.h"

namespace corvalith::exec {
class Host;
}  // namespace corvalith::exec

namespace corvalith::session {

// The state file's place within the home directory.
inline constexpr char kStateRelativePath[] = ".corvalith-monitor/state.json";

// The home directory of the host's user (HOME, or the account's home
// directory) joined with kStateRelativePath; kStateRelativePath itself
// when no home directory is known.
std::string DefaultStatePath(const exec::Host& host);

class Store {
 public:
  // The store of the file at `path` on `host`; an empty path selects
  // DefaultStatePath(*host), any other is used unchanged. Touches no file.
  Store(std::string path, std::shared_ptr<exec::Host> host);

  // The same on this machine (an exec::LocalHost).
  explicit Store(std::string path);

  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& Path() const { return path_; }

  // Merges this store's changes in `instances` (see above) into the file,
  // replacing the file's contents as one step: makes the file's directory
  // with its parents (0755 as modified by the mask), takes the lock, reads
  // the file, writes and syncs a temporary file beside it and renames it
  // over the file. On any failure the previous file is as it was and the
  // temporary file is gone. Fails without writing after a Load could not
  // read the file or move an undecodable one aside, and when the file as it
  // is now cannot be read or decoded. Errors are the file system's own,
  // with no prefix; a file that cannot be decoded: "merge with PATH: ...".
  // The list written is `instances` with the other processes' records in
  // it; the next Refresh hands it out when it differs from `instances`.
  Expected<void> Save(const std::vector<Instance>& instances);

  // The saved instances in the file's order; an empty list, and nothing
  // created, when the file does not exist. A file that was read but cannot
  // be decoded is moved aside as described above and the load fails
  // (never a partial list) with an error that wraps the decoding error and
  // says where the file went: "unreadable state file moved aside to PATH:
  // ...", or, when it could not be moved, "unreadable state file PATH could
  // not be moved aside (WHY); changes will not be saved: ...". A file that
  // cannot be read stays where it is: "state file PATH cannot be read;
  // changes will not be saved: ...". Removes the temporary files of
  // interrupted saves (".state.json.tmp-*" beside the file), under the
  // lock, so that no save in progress loses its own.
  Expected<std::vector<Instance>> Load();

  // The list as the file holds it now when it changed since this store last
  // read or wrote it (another monitor saved, `reset` removed it: then an
  // empty list), or when this store's last save merged other processes'
  // records in; nothing when it did not change. The caller takes the list
  // as its own before it hands another to Save, so call it where the list
  // is kept (the monitor's event loop). While saves are pending (see
  // SavesPending) it reports nothing, so that no change of the caller's
  // that is not in the file yet is lost. Cheap when nothing changed (one
  // status query of the file). Errors as for Load, without moving anything
  // aside; a successful read lifts a refusal to save.
  Expected<std::optional<std::vector<Instance>>> Refresh();

  // Deletes the state file (what `corvalith reset` does): every monitor
  // then shows an empty list, and this store's next save starts a new
  // file. The link itself when the path is a symbolic link. No file there
  // is no failure; otherwise the file system's error.
  Expected<void> Remove();

  // Whether lists handed to a save queue are still to be written; set by
  // the SaveQueue.
  void SavesPending(bool pending);

 private:
  // What this store knows of the file: a digest of its bytes as it last
  // read or wrote them, and the file's stamp then.
  struct Known;

  // Moves the unreadable file `target` aside: the path it went to, nullopt
  // when nothing is there, or why it could not be moved (saves are refused
  // from then on).
  Expected<std::optional<std::string>> SetAside(const std::string& target);

  // Removes the temporary files that interrupted saves left beside `target`.
  void RemoveLeftovers(const std::string& target);

  // Forgets the file: it is gone, or set aside.
  void KnowNoFile();

  // What is kept of the list the caller holds (see Mark), and how its
  // changes since are merged into the file's list.
  struct Mark;
  static std::vector<Mark> MarksOf(const std::vector<Instance>& list);
  static std::vector<Instance> Merge(const std::vector<Instance>& current,
                                     const std::vector<Mark>& base,
                                     const std::vector<Instance>& next);

  const std::shared_ptr<exec::Host> host_;
  const std::string path_;
  std::mutex mu_;
  std::optional<Error> refuseSaves_;  // why saves are refused; guarded by mu_
  bool refuseRead_ = false;           // because the file could not be read; guarded by mu_
  std::unique_ptr<Known> known_;      // guarded by mu_
  // The list the caller holds, as far as known: the key and a hash of each
  // record (not the records, which the caller keeps); guarded by mu_.
  std::vector<Mark> base_;
  bool mergedOthers_ = false;  // the last save wrote others' records too; guarded by mu_
  std::atomic<bool> savesPending_{false};
};

}  // namespace corvalith::session
