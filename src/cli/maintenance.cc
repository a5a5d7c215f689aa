/*
 * Runs the status, kill, debug and reset commands against the local host and returns each one's
 * exit status. Status and kill start from the repository around the working directory and work
 * through a Manager; kill then takes the removed worktrees out of the state file. Debug and reset
 * need only the state file's Store.
 */
#include "cli/maintenance.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "cli/version.h"
#include "cli/workdir.h"
#include "exec/local_host.h"
#include "session/host_workspace.h"
#include "session/lifecycle.h"
#include "session/persistence.h"

namespace corvalith::cli {

int RunStatus(std::ostream& out, std::ostream& err) {
  const std::shared_ptr<exec::Host> host = exec::NewLocalHost();
  auto root = session::FindRepositoryRoot(Context::Background(), *host, WorkingDirectory(*host));
  if (!root) {
    err << "not in a git repo: " << root.error().Message() << "\n";
    return 1;
  }
  auto found = session::Manager(host, *root).Worktrees();
  if (!found) {
    err << "discover worktrees: " << found.error().Message() << "\n";
    return 1;
  }
  // Finding no worktrees is a normal answer with status 0, unlike the two failures above.
  if (found->empty()) {
    out << "No Corvalith worktrees found.\n";
    return 0;
  }
  for (const auto& w : *found) {
    out << (w.HasRalphLoop ? "⟳" : "·") << " " << w.FrontierName << ": " << w.Path << "\n";
  }
  return 0;
}

namespace {

// Takes the records of the instances whose worktrees `report` removed out
// of the state file: their worktree and branch went, and a record of them
// would be listed as an instance that is not there. The save merges under
// the file's lock, so that what other monitors saved meanwhile stays. Only
// a file that holds such a record is written. Failures go to `err`.
void ForgetRemoved(const std::shared_ptr<exec::Host>& host, const session::Manager& domain,
                   const session::KillReport& report, std::ostream& err) {
  if (report.WorktreesRemoved.empty()) return;
  session::Store store("", host);
  auto records = store.Load();
  // When the records cannot be read, the file is left as it is; saving a list built from nothing
  // could lose records.
  if (!records) {
    err << "state file: " << TrimTrailingSpace(records.error().Message()) << "\n";
    return;
  }
  std::vector<session::Instance> kept;
  for (const session::Instance& record : *records) {
    // A record whose path yields no name cannot be matched to a removed worktree, so it is kept.
    const std::optional<std::string> name = domain.NameFromWorktree(record.WorktreePath);
    const bool removed = name && std::find(report.WorktreesRemoved.begin(),
                                           report.WorktreesRemoved.end(),
                                           *name) != report.WorktreesRemoved.end();
    if (!removed) kept.push_back(record);
  }
  // `kept` is a subset of the records, so equal sizes mean nothing was dropped. With three records
  // and one removed, `kept` holds two and the save goes ahead.
  if (kept.size() == records->size()) return;
  if (auto saved = store.Save(kept); !saved) {
    err << "state file " << store.Path() << ": " << TrimTrailingSpace(saved.error().Message())
        << "\n";
  }
}

}  // namespace

int RunKill(std::ostream& out, std::ostream& err) {
  const Context ctx = Context::Background();
  const std::shared_ptr<exec::Host> host = exec::NewLocalHost();
  // Outside a repository the root becomes an empty string and the command goes on, where RunStatus
  // would stop with an error.
  const std::string root =
      session::FindRepositoryRoot(ctx, *host, WorkingDirectory(*host)).value_or(std::string());
  const session::Manager domain(host, root);
  const session::KillReport report = domain.KillAll(ctx);
  std::size_t cleaned = 0;
  for (const session::Removal& removal : report.Removals) {
    // Worktrees and branches are counted apart: of three removals, two with a path and one with
    // only a branch, the summary says 2 worktrees cleaned, though the branch still gets its own
    // line.
    if (!removal.WorktreePath.empty()) ++cleaned;
    if (!removal.Branch.empty()) {
      out << "Deleted branch " << removal.Branch << " (was " << removal.Commit << ").\n";
    }
  }
  for (const std::string& path : report.LeftAlone) {
    out << "Left " << path << " alone: not a worktree of this repository.\n";
  }
  for (const Error& failure : report.Failures) err << TrimTrailingSpace(failure.Message()) << "\n";
  if (report.SessionsLeft) {
    err << "No worktree was removed: while a session may still run, its agent would go on "
           "working in a deleted directory.\n";
  }
  // Has to follow KillAll, whose report names the worktrees that are gone. A failure in here is
  // printed but does not change the exit status.
  ForgetRemoved(host, domain, report, err);
  out << "Killed " << report.SessionsKilled.size() << " sessions, cleaned " << cleaned
      << " worktrees.\n";
  // Only sessions left over make the command fail; the failures printed above do not by
  // themselves.
  return report.SessionsLeft ? 1 : 0;
}

int RunKill(std::ostream& out) { return RunKill(out, std::cerr); }

// Builds the Store with the same arguments as RunReset and ForgetRemoved, so the path printed is
// that of the file they work on.
int RunDebug(std::ostream& out) {
  out << "State file: " << session::Store("", exec::NewLocalHost()).Path() << "\n";
  out << "Version: " << kVersion << "\n";
  return 0;
}

// Looks for no repository, so it can be run from any directory.
int RunReset(std::ostream& out) {
  (void)session::Store("", exec::NewLocalHost()).Remove();
  out << "State cleared.\n";
  return 0;
}

}  // namespace corvalith::cli
