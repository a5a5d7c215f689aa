// Creating, starting and killing instances, checking a new instance's name,
// and telling which repository an instance belongs to.
#include "session/lifecycle.h"

#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "session/host_clock.h"
#include "session/typing.h"
#include "worktree/discover.h"
#include "worktree/path.h"

namespace corvalith::session {

namespace {

// Waits `delay` on `clock` or until `ctx` or `other` is cancelled; true when
// the full delay passed.
bool WaitUnlessCancelled(exec::Clock& clock, const Context& ctx, const Context& other,
                         std::chrono::nanoseconds delay) {
  CancelSource either;
  Context::Callback first = ctx.OnCancel([&either] { either.Cancel(); });
  Context::Callback second = other.OnCancel([&either] { either.Cancel(); });
  return clock.Wait(either.GetContext(), delay);
}

// What a new instance is given to type: the build command of its name, then
// the prompt; either may be absent.
std::vector<std::string> TypedTexts(const StartOptions& options, const std::string& name) {
  std::vector<std::string> texts;
  if (!options.BuildCommand.empty()) texts.push_back(BuildCommand(options.BuildCommand, name));
  if (!options.Prompt.empty()) texts.push_back(options.Prompt);
  return texts;
}

// Types what `session` waits for after `delay` on the host's clock, from a
// thread of its own that holds only what it is given here, unless the
// typing is taken or cancelled first.
void TypeLater(std::shared_ptr<exec::Host> host, std::shared_ptr<PendingTypings> pending,
               tmux::Manager tm, Context ctx, std::string session, std::uint64_t token,
               std::chrono::nanoseconds delay) {
  Context waiting = pending->Waiting(session, token);
  try {
    std::thread([host = std::move(host), pending = std::move(pending), tm = std::move(tm),
                 ctx = std::move(ctx), waiting = std::move(waiting), session = std::move(session),
                 token, delay] {
      const bool due = WaitUnlessCancelled(host->Time(), ctx, waiting, delay);
      // Taken by the one who ends the wait: a kill or an attachment took it
      // already, a cancelled context drops it.
      auto typing = pending->Take(session, token);
      if (!due || !typing) return;
      TypeInto(tm, ctx, typing->SessionId, session, typing->Texts);
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the texts are not typed, like any other typing
    // failure.
    (void)pending->Take(session, token);
  }
}

// Whether tmux failed because the session was not there to kill: no such
// session, no server at all, or a server that was just ending (its last
// session gone) when tmux asked it. A server that holds no session any
// more, in the moment before it exits, answers "no current target".
bool SessionWasNotRunning(const Error& err) {
  const std::string& text = err.Message();
  for (const char* words : {"can't find session", "no server running", "error connecting to",
                            "server exited unexpectedly", "no current target"}) {
    if (text.find(words) != std::string::npos) return true;
  }
  return false;
}

void EndSession(const tmux::Manager& tm, const Context& ctx, const std::string& session,
                KillReport& report) {
  ++report.SessionsTried;
  const std::string name = tmux::SessionFor(session);
  auto killed = tm.Kill(ctx, session);
  if (killed) {
    report.SessionsKilled.push_back(name);
  } else if (!SessionWasNotRunning(killed.error())) {
    report.Failures.push_back(Error::Wrap("kill session " + name, killed.error()));
  }
}

// The failure `failed` of a step whose earlier steps could not all be
// undone: the message tells both.
Error NotUndone(const Error& failed, const Expected<void>& undone) {
  if (undone) return failed;
  return Error::Wrap(failed.Message() + "; undoing what was made failed", undone.error());
}

// Whether `wtPath` is the worktree of an instance name in the repository
// whose worktrees' common prefix is `prefix` (WorktreePath(root, ""), see
// Manager::NameFromWorktree), and that name.
bool IsUnderPrefix(std::string_view wtPath, std::string_view prefix) {
  if (wtPath.size() <= prefix.size() || !wtPath.starts_with(prefix)) return false;
  // Remove acts on WorktreePath(root, name), which is normalised: only a
  // name that leads back to this very path is safe to act on. That path is
  // the prefix and the name, cleaned: the path itself when it is clean.
  return worktree::CleanPath(wtPath) == wtPath;
}

std::optional<std::string> NameUnderPrefix(std::string_view wtPath, std::string_view prefix) {
  if (!IsUnderPrefix(wtPath, prefix)) return std::nullopt;
  return std::string(wtPath.substr(prefix.size()));
}

// The same in the repository at `root`.
std::optional<std::string> NameInRepository(const std::string& wtPath, const std::string& root) {
  return NameUnderPrefix(wtPath, worktree::WorktreePath(root, ""));
}

// Whether `word` assigns a shell variable: NAME=value, NAME an identifier.
bool IsAssignment(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    const char c = word[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

// The first word of a shell command line that names the program, after
// any "NAME=value" assignments; "" when there is none.
std::string CommandWord(std::string_view program) {
  size_t pos = 0;
  while (true) {
    pos = program.find_first_not_of(" \t", pos);
    if (pos == std::string_view::npos) return "";
    const size_t end = program.find_first_of(" \t", pos);
    std::string_view word = program.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!IsAssignment(word)) return std::string(word);
    if (end == std::string_view::npos) return "";
    pos = end;
  }
}

}  // namespace

std::string BuildCommand(std::string_view name) {
  return "/cv:build --filter " + std::string(name);
}

std::string BuildCommand(std::string_view pattern, std::string_view name) {
  std::string out;
  out.reserve(pattern.size() + name.size());
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      if (pattern[i + 1] == 's') {
        out += name;
        ++i;
        continue;
      }
      if (pattern[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += pattern[i];
  }
  return out;
}

Manager::Manager(std::shared_ptr<exec::Host> host, std::string root)
    : host_(host),
      root_(std::move(root)),
      worktreePrefix_(worktree::WorktreePath(root_, "")),
      tmux_(host),
      worktree_(host, root_),
      changes_(host, root_),
      pending_(std::make_shared<PendingTypings>()) {}

Timestamp Manager::Now() const { return NowOn(host_->Time()); }

const std::string& Manager::RootOf(const Instance& inst) const {
  return inst.Repository.empty() ? root_ : inst.Repository;
}

worktree::Manager Manager::WorktreesAt(const std::string& root) const {
  return worktree::Manager(host_, root);
}

worktree::Changes Manager::ChangesAt(const std::string& root) const {
  return worktree::Changes(host_, root);
}

Instance Manager::Placed(Instance record, const std::string& root) const {
  record.Host = host_->Name();
  record.Repository = root;
  return record;
}

Instance Manager::Create(const std::string& name, const std::string& program,
                         Timestamp createdAt) const {
  Instance inst = NewInstance(name, "", program, createdAt);
  inst.TmuxSession = tmux::SessionName(name);
  return Placed(std::move(inst), root_);
}

Expected<Instance> Manager::Start(const Context& ctx, Instance inst,
                                  const StartOptions& options) const {
  inst.Status = Status::Loading;
  const std::string name = inst.Title;
  const std::string session = tmux::SessionName(name);
  const std::string root = RootOf(inst);
  const worktree::Manager wt = WorktreesAt(root);

  auto made = wt.Make(ctx, name);
  if (!made) return Fail(Error::Wrap("create worktree", made.error()));
  inst.WorktreePath = made->WorktreePath;
  // tmux starts a session whose directory is not there in some other one
  // (the user's own checkout, say): the agent is never started but in its
  // own worktree. One that git has just added is that, as git's success
  // says; one that was there already is looked at first.
  if (!made->MadeWorktree) {
    if (auto there = wt.CheckWorktree(ctx, made->WorktreePath); !there) {
      return Fail(
          NotUndone(Error::Wrap("create worktree", there.error()), wt.Undo(ctx, name, *made)));
    }
  }

  const std::string program = inst.Program.empty() ? kDefaultProgram : inst.Program;
  auto id =
      tmux_.CreateSession(ctx, session, made->WorktreePath, program, options.Width, options.Height);
  if (!id) {
    return Fail(
        NotUndone(Error::Wrap("create tmux session", id.error()), wt.Undo(ctx, name, *made)));
  }
  inst = Placed(std::move(inst), root);
  inst.TmuxSession = session;
  inst.Status = Status::Running;

  // What an earlier session of this name still waited for is not this
  // one's to receive.
  CancelTyping(session);
  std::vector<std::string> texts = TypedTexts(options, name);
  // Without an id the session cannot be told from one made in its place.
  if (texts.empty() || id->empty()) return inst;
  if (options.StartupDelay <= std::chrono::nanoseconds::zero()) {
    TypeInto(tmux_, ctx, *id, session, texts);
  } else {
    const std::uint64_t token = pending_->Add(session, *id, std::move(texts));
    TypeLater(host_, pending_, tmux_, ctx, session, token, options.StartupDelay);
  }
  return inst;
}

void Manager::CancelTyping(const std::string& session) const {
  if (auto typing = pending_->Take(session)) typing->Cancel.Cancel();
}

void Manager::RemoveWorktree(const Context& ctx, const worktree::Manager& wt,
                             const std::string& name, bool quiet, KillReport& report) const {
  ++report.WorktreesTried;
  const std::string& root = wt.Root();
  auto removed = wt.Remove(ctx, name);
  if (!removed) {
    report.Failures.push_back(Error::Wrap("remove worktree " + name, removed.error()));
    return;
  }
  if (removed->NotAWorktree) {
    const std::string path = worktree::WorktreePath(root, name);
    report.LeftAlone.push_back(path);
    if (!quiet) {
      report.Failures.push_back(Error("remove worktree " + name + ": " + path +
                                      " is not a worktree of this repository; it and its branch "
                                      "were left alone"));
    }
    return;
  }
  if (!removed->Kept.empty()) {
    const std::string path = worktree::WorktreePath(root, name);
    report.Failures.push_back(Error("remove worktree " + name + ": " + path + " and its branch " +
                                    worktree::BranchName(name) + " were left: " + removed->Kept));
    return;
  }
  if (removed->WorktreePath.empty() && removed->Branch.empty()) return;
  report.WorktreesRemoved.push_back(name);
  report.Removals.push_back(Removal{removed->NotAWorktree, removed->WorktreePath, removed->Branch,
                                    removed->Commit, removed->Kept, removed->Locked});
}

KillReport Manager::Kill(const Context& ctx, const Instance& inst) const {
  KillReport report;
  CancelTyping(inst.TmuxSession);
  EndSession(tmux_, ctx, inst.TmuxSession, report);
  EndSession(tmux_, ctx, tmux::TerminalSessionName(inst.TmuxSession), report);
  if (inst.WorktreePath.empty()) return report;
  auto owner = OwnerOf(ctx, inst.WorktreePath, RootOf(inst));
  if (!owner) {
    report.Failures.push_back(Error::Wrap("remove worktree " + inst.Title, owner.error()));
    return report;
  }
  RemoveWorktree(ctx, WorktreesAt(owner->Root), owner->Name, /*quiet=*/false, report);
  return report;
}

KillReport Manager::KillAll(const Context& ctx) const {
  KillReport report;
  auto sessions = tmux_.ListProgramSessions(ctx);
  if (!sessions) {
    report.Failures.push_back(sessions.error());
    report.SessionsLeft = true;
    return report;
  }
  for (const std::string& session : *sessions) {
    CancelTyping(session);
    const std::size_t failures = report.Failures.size();
    EndSession(tmux_, ctx, session, report);
    if (report.Failures.size() == failures) continue;
    // The kill failed: only a session that is gone since does not count.
    auto still = tmux_.DescribeSession(ctx, session);
    if (still && !*still) {
      report.Failures.pop_back();
    } else {
      report.SessionsLeft = true;
    }
  }
  // An agent whose worktree went would go on working in a deleted
  // directory.
  if (report.SessionsLeft) return report;
  if (root_.empty()) return report;
  auto found = worktree_.Discover();
  if (!found) {
    report.Failures.push_back(Error::Wrap("discover worktrees", found.error()));
    return report;
  }
  for (const worktree::DiscoveredWorktree& wt : *found) {
    RemoveWorktree(ctx, worktree_, wt.FrontierName, /*quiet=*/true, report);
  }
  return report;
}

Expected<std::vector<Instance>> Manager::Unrecorded(const Context& ctx,
                                                    const std::vector<Instance>& records,
                                                    const std::string& program) const {
  std::vector<Instance> found;
  if (root_.empty()) return found;
  auto worktrees = worktree_.Discover();
  if (!worktrees) return Fail(Error::Wrap("discover worktrees", worktrees.error()));
  exec::FileSystem& files = host_->Files();
  std::set<std::string> sessions;
  std::set<std::string> paths;
  for (const Instance& inst : records) {
    sessions.insert(inst.TmuxSession);
    if (!inst.WorktreePath.empty()) paths.insert(files.CanonicalOr(inst.WorktreePath));
  }
  for (const worktree::DiscoveredWorktree& wt : *worktrees) {
    const std::string& name = wt.FrontierName;
    const std::string session = tmux::SessionName(name);
    const std::string path = worktree::WorktreePath(root_, name);
    // Only a name that leads back to this very directory, under a session
    // that tmux keeps by that name.
    if (name.empty() || NameFromWorktree(path) != name || !tmux::CheckName(name)) continue;
    if (sessions.count(session) != 0 || paths.count(files.CanonicalOr(path)) != 0) continue;
    auto info = tmux_.DescribeSession(ctx, session);
    if (!info) return Fail(info.error());
    // A session of that name that runs elsewhere is another repository's
    // instance of the same name.
    if (!*info || (*info)->Name != session ||
        files.CanonicalOr((*info)->Path) != files.CanonicalOr(path)) {
      continue;
    }
    if (!worktree_.CheckWorktree(ctx, path)) continue;
    Instance inst = Create(name, program, Now());
    inst.WorktreePath = path;
    inst.Status = (*info)->Dead ? Status::Paused : Status::Running;
    found.push_back(std::move(inst));
  }
  return found;
}

Expected<Manager::Owner> Manager::OwnerOf(const Context& ctx, const std::string& wtPath,
                                          const std::string& projectRoot) const {
  if (auto name = NameInRepository(wtPath, projectRoot)) return Owner{projectRoot, *name};
  exec::FileSystem& files = host_->Files();
  const std::string base = worktree::LastElement(wtPath);
  constexpr std::string_view kMarker = "-corvalith-";

  if (files.IsDirectory(wtPath)) {
    auto root = worktree::RepositoryOf(ctx, *host_, wtPath);
    if (!root) return Fail(root.error());
    // git names the repository with its links resolved: the name is what
    // follows the repository's own "-corvalith-" in the directory's name,
    // and it must lead back to this very directory.
    const std::string prefix = worktree::LastElement(*root) + std::string(kMarker);
    if (base.size() > prefix.size() && base.starts_with(prefix)) {
      std::string name = base.substr(prefix.size());
      if (files.CanonicalOr(worktree::WorktreePath(*root, name)) == files.CanonicalOr(wtPath)) {
        return Owner{*root, std::move(name)};
      }
    }
    return Fail(Error(wtPath + " is not an instance worktree of " + *root));
  }

  // The directory is gone (a paused instance): its repository is the one
  // beside it whose worktree path it is; only its branch may be left.
  for (size_t at = base.find(kMarker); at != std::string::npos; at = base.find(kMarker, at + 1)) {
    const std::string candidate =
        worktree::JoinPath({worktree::DirPart(wtPath), base.substr(0, at)});
    if (at == 0 || !files.IsDirectory(candidate)) continue;
    auto root = worktree::ProjectRoot(ctx, *host_, candidate);
    if (!root || files.CanonicalOr(*root) != files.CanonicalOr(candidate)) continue;
    if (auto name = NameInRepository(wtPath, candidate)) return Owner{candidate, *name};
  }
  return Fail(Error("cannot tell which repository " + wtPath + " belongs to"));
}

Expected<std::optional<std::string>> Manager::CheckNewName(
    const Context& ctx, const std::string& name, const std::string& program,
    const std::vector<Instance>& records) const {
  using Reason = std::optional<std::string>;
  if (auto ok = worktree::CheckName(name); !ok) return Reason(ok.error().Message());
  if (auto ok = tmux::CheckName(name); !ok) return Reason(ok.error().Message());

  const std::string session = tmux::SessionName(name);
  for (const Instance& inst : records) {
    if (inst.TmuxSession == session) {
      return Reason("the session " + session + " is already the one of '" + inst.Title + "'");
    }
  }
  auto running = tmux_.ListSessions(ctx);
  if (!running) return Fail(running.error());
  for (const std::string& live : *running) {
    if (live == session) return Reason("a tmux session " + session + " is already running");
  }

  // A directory where the worktree would go must be one of this
  // repository's worktrees (left by a forgotten instance, and taken up
  // again); anything else would make git refuse.
  const std::string wtPath = worktree::WorktreePath(root_, name);
  auto present = host_->Files().Exists(wtPath);
  if (present && *present && !worktree_.Exists(ctx, wtPath)) {
    return Reason(wtPath + " already exists and is not a worktree of this repository");
  }

  const std::string word = CommandWord(program.empty() ? kDefaultProgram : program);
  if (word.empty()) return Reason("no program to run");
  if (!host_->Env().FindProgram(word)) return Reason(word + ": not found on PATH");
  return Reason();
}

std::string Manager::NameIn(const Instance& inst, const std::string& root) const {
  auto name = root == root_ ? NameFromWorktree(inst.WorktreePath)
                            : NameInRepository(inst.WorktreePath, root);
  return name ? *name : inst.Title;
}

std::string Manager::NameOf(const Instance& inst) const { return NameIn(inst, RootOf(inst)); }

bool Manager::BelongsTo(const Instance& inst) const {
  return inst.WorktreePath.empty() || IsUnderPrefix(inst.WorktreePath, worktreePrefix_);
}

Expected<std::string> Manager::OtherRepositoryOf(const Context& ctx, const Instance& inst) const {
  if (BelongsTo(inst)) return std::string();
  auto owner = OwnerOf(ctx, inst.WorktreePath, root_);
  if (!owner) return Fail(owner.error());
  exec::FileSystem& files = host_->Files();
  if (files.CanonicalOr(owner->Root) == files.CanonicalOr(root_)) return std::string();
  return owner->Root;
}

std::string Manager::BranchOf(const Instance& inst) const {
  return worktree::BranchName(NameOf(inst));
}

std::optional<std::string> Manager::NameFromWorktree(const std::string& wtPath) const {
  return NameUnderPrefix(wtPath, worktreePrefix_);
}

Expected<std::vector<worktree::DiscoveredWorktree>> Manager::Worktrees() const {
  if (root_.empty()) return std::vector<worktree::DiscoveredWorktree>();
  return worktree_.Discover();
}

}  // namespace corvalith::session
