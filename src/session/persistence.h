// Store: keeps the list of instances across runs in one JSON file per user,
// by default ".corvalith-monitor/state.json" in the home directory (the
// document's form is in session/state_codec.h). The monitor loads the list
// once at start and saves the whole list after every change.
//
// Saving never puts the previous file at risk: the new document goes to a
// temporary file beside the state file, is synced, and is renamed over it.
// A state file that is a symbolic link keeps the link (its target gets the
// new contents) and an existing file keeps its permission bits.
//
// A state file that exists but cannot be read or decoded is never
// overwritten: the Load that finds it moves it aside, to
// "state.json.corrupt-20261221T101500Z" beside it (the UTC time of the
// move), so that the next Save starts a new file and the old contents stay.
// When it cannot be moved aside, every later Save of that store refuses
// with an error and leaves the file alone, until a Load succeeds or manages
// to move the file aside.
//
// Thread-safe: one Store may be used from several threads; that small
// amount of state is guarded. Two processes that share the file overwrite
// each other's saves (the last one wins), but never leave a torn file.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "session/file_system.h"
#include "session/instance.h"

namespace corvalith::session {

// The state file's place within the home directory.
inline constexpr char kStateRelativePath[] = ".corvalith-monitor/state.json";

// HOME (or the account's home directory) joined with kStateRelativePath;
// kStateRelativePath itself when no home directory is known.
std::string DefaultStatePath();

class Store {
 public:
  // The store of the file at `path` on the real file system; an empty path
  // selects DefaultStatePath(), any other is used unchanged. Touches no
  // file.
  explicit Store(std::string path);

  // The same on another file system (for tests that inject failures).
  Store(std::string path, std::shared_ptr<FileSystem> fs);

  const std::string& Path() const { return path_; }

  // Writes `instances`, replacing the file's
  // contents as one step: makes the file's directory with its parents
  // (0755 as modified by the mask), writes and syncs a temporary file
  // beside the file and renames it over the file. On any failure the
  // previous file is as it was and the temporary file is gone. Fails
  // without writing after a Load could not move an unreadable file aside.
  // Errors are the file system's own, with no prefix.
  Expected<void> Save(const std::vector<Instance>& instances);

  // The saved instances in the file's order; an empty list, and nothing
  // created, when the file does not exist. When it exists but cannot be
  // read or decoded, moves the file aside as described above and fails
  // (never a partial list) with an error that wraps the read or decoding
  // error and says where the file went: "unreadable state file moved aside
  // to PATH: ...", or, when it could not be moved, "unreadable state file
  // PATH could not be moved aside (WHY); changes will not be saved: ...".
  Expected<std::vector<Instance>> Load();

 private:
  // Moves the unreadable file `target` aside: the path it went to, nullopt
  // when nothing is there, or why it could not be moved (saves are refused
  // from then on).
  Expected<std::optional<std::string>> SetAside(const std::string& target);

  const std::string path_;
  const std::shared_ptr<FileSystem> fs_;
  std::mutex mu_;
  std::optional<Error> refuseSaves_;  // why saves are refused; guarded by mu_
};

}  // namespace corvalith::session
