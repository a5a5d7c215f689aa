// Creating, starting and killing instances, checking a new instance's name,
// and telling which repository an instance belongs to.
#include "session/lifecycle.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "session/typing.h"
#include "worktree/discover.h"
#include "worktree/path.h"

namespace corvalith::session {

namespace {

// Waits `delay` or until `ctx` or `other` is cancelled; true when the full
// delay passed.
bool SleepUnlessCancelled(const Context& ctx, const Context& other,
                          std::chrono::nanoseconds delay) {
  struct Wake {
    std::mutex Mu;
    std::condition_variable Cv;
    bool Cancelled = false;
  };
  auto wake = std::make_shared<Wake>();
  auto onCancel = [wake] {
    std::lock_guard<std::mutex> lock(wake->Mu);
    wake->Cancelled = true;
    wake->Cv.notify_all();
  };
  // Declared before the lock, so the lock is released before the callbacks
  // are unregistered (which waits for a callback that is running).
  Context::Callback first = ctx.OnCancel(onCancel);
  Context::Callback second = other.OnCancel(onCancel);
  std::unique_lock<std::mutex> lock(wake->Mu);
  return !wake->Cv.wait_for(lock, delay, [&] { return wake->Cancelled; });
}

// What a new instance is given to type: the build command of its name, then
// the prompt; either may be absent.
std::vector<std::string> TypedTexts(const StartOptions& options, const std::string& name) {
  std::vector<std::string> texts;
  if (!options.BuildCommand.empty()) texts.push_back(BuildCommand(options.BuildCommand, name));
  if (!options.Prompt.empty()) texts.push_back(options.Prompt);
  return texts;
}

// Types what `session` waits for after `delay`, from a thread of its own that
// holds only what it is given here, unless the typing is taken or cancelled
// first.
void TypeLater(std::shared_ptr<PendingTypings> pending, tmux::Manager tm, Context ctx,
               std::string session, std::uint64_t token, std::chrono::nanoseconds delay) {
  Context waiting = pending->Waiting(session, token);
  try {
    std::thread([pending = std::move(pending), tm = std::move(tm), ctx = std::move(ctx),
                 waiting = std::move(waiting), session = std::move(session), token, delay] {
      const bool due = SleepUnlessCancelled(ctx, waiting, delay);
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

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// `path` with its links resolved, or `path` itself when it cannot be.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  auto real = std::filesystem::canonical(path, ec);
  return ec ? path : real.string();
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
std::string ProgramWord(std::string_view program) {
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

Manager::Manager(std::shared_ptr<exec::Executor> executor)
    : exec_(executor),
      tmux_(executor),
      worktree_(executor),
      pending_(std::make_shared<PendingTypings>()) {}

Instance Manager::Create(const std::string& title, const std::string& frontierPath,
                         const std::string& name, const std::string& program) const {
  Instance inst = NewInstance(title, frontierPath, program);
  inst.TmuxSession = tmux::SessionName(name);
  return inst;
}

Expected<Instance> Manager::Start(const Context& ctx, Instance inst, const std::string& projectRoot,
                                  const std::string& name, const StartOptions& options) const {
  inst.Status = Status::Loading;
  const std::string session = tmux::SessionName(name);

  auto made = worktree_.Make(ctx, projectRoot, name);
  if (!made) return Fail(Error::Wrap("create worktree", made.error()));
  inst.WorktreePath = made->WorktreePath;
  // tmux starts a session whose directory is not there in some other one
  // (the user's own checkout, say): the agent is never started but in its
  // own worktree.
  if (auto there = worktree_.CheckWorktree(ctx, projectRoot, made->WorktreePath); !there) {
    return Fail(NotUndone(Error::Wrap("create worktree", there.error()),
                          worktree_.Undo(ctx, projectRoot, name, *made)));
  }

  const std::string program = inst.Program.empty() ? kDefaultProgram : inst.Program;
  auto id =
      tmux_.CreateSession(ctx, session, made->WorktreePath, program, options.Width, options.Height);
  if (!id) {
    return Fail(NotUndone(Error::Wrap("create tmux session", id.error()),
                          worktree_.Undo(ctx, projectRoot, name, *made)));
  }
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
    TypeLater(pending_, tmux_, ctx, session, token, options.StartupDelay);
  }
  return inst;
}

void Manager::CancelTyping(const std::string& session) const {
  if (auto typing = pending_->Take(session)) typing->Cancel.Cancel();
}

void Manager::RemoveWorktree(const Context& ctx, const std::string& root, const std::string& name,
                             bool quiet, KillReport& report) const {
  ++report.WorktreesTried;
  auto removed = worktree_.Remove(ctx, root, name);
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
  report.Removals.push_back(*removed);
}

KillReport Manager::Kill(const Context& ctx, const Instance& inst,
                         const std::string& projectRoot) const {
  KillReport report;
  CancelTyping(inst.TmuxSession);
  EndSession(tmux_, ctx, inst.TmuxSession, report);
  EndSession(tmux_, ctx, tmux::TerminalSessionName(inst.TmuxSession), report);
  if (inst.WorktreePath.empty()) return report;
  auto owner = OwnerOf(ctx, inst.WorktreePath, projectRoot);
  if (!owner) {
    report.Failures.push_back(Error::Wrap("remove worktree " + inst.Title, owner.error()));
    return report;
  }
  RemoveWorktree(ctx, owner->Root, owner->Name, /*quiet=*/false, report);
  return report;
}

KillReport Manager::KillAll(const Context& ctx, const std::string& projectRoot) const {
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
  if (projectRoot.empty()) return report;
  auto found = worktree::DiscoverAll(projectRoot);
  if (!found) {
    report.Failures.push_back(Error::Wrap("discover worktrees", found.error()));
    return report;
  }
  for (const worktree::DiscoveredWorktree& wt : *found) {
    RemoveWorktree(ctx, projectRoot, wt.FrontierName, /*quiet=*/true, report);
  }
  return report;
}

Expected<std::vector<Instance>> Manager::Unrecorded(const Context& ctx,
                                                    const std::string& projectRoot,
                                                    const std::vector<Instance>& records,
                                                    const std::string& program) const {
  std::vector<Instance> found;
  if (projectRoot.empty()) return found;
  auto worktrees = worktree::DiscoverAll(projectRoot);
  if (!worktrees) return Fail(Error::Wrap("discover worktrees", worktrees.error()));
  std::set<std::string> sessions;
  std::set<std::string> paths;
  for (const Instance& inst : records) {
    sessions.insert(inst.TmuxSession);
    if (!inst.WorktreePath.empty()) paths.insert(Resolved(inst.WorktreePath));
  }
  for (const worktree::DiscoveredWorktree& wt : *worktrees) {
    const std::string& name = wt.FrontierName;
    const std::string session = tmux::SessionName(name);
    const std::string path = worktree::WorktreePath(projectRoot, name);
    // Only a name that leads back to this very directory, under a session
    // that tmux keeps by that name.
    if (name.empty() || NameFromWorktree(path, projectRoot) != name || !tmux::CheckName(name)) {
      continue;
    }
    if (sessions.count(session) != 0 || paths.count(Resolved(path)) != 0) continue;
    auto info = tmux_.DescribeSession(ctx, session);
    if (!info) return Fail(info.error());
    // A session of that name that runs elsewhere is another repository's
    // instance of the same name.
    if (!*info || (*info)->Name != session || Resolved((*info)->Path) != Resolved(path)) continue;
    if (!worktree_.CheckWorktree(ctx, projectRoot, path)) continue;
    Instance inst = Create(name, "", name, program);
    inst.WorktreePath = path;
    inst.Status = (*info)->Dead ? Status::Paused : Status::Running;
    found.push_back(std::move(inst));
  }
  return found;
}

Expected<Manager::Owner> Manager::OwnerOf(const Context& ctx, const std::string& wtPath,
                                          const std::string& projectRoot) const {
  if (auto name = NameFromWorktree(wtPath, projectRoot)) return Owner{projectRoot, *name};
  const std::string base = worktree::LastElement(wtPath);
  constexpr std::string_view kMarker = "-corvalith-";

  if (IsDirectory(wtPath)) {
    auto root = worktree_.RepositoryOf(ctx, wtPath);
    if (!root) return Fail(root.error());
    // git names the repository with its links resolved: the name is what
    // follows the repository's own "-corvalith-" in the directory's name,
    // and it must lead back to this very directory.
    const std::string prefix = worktree::LastElement(*root) + std::string(kMarker);
    if (base.size() > prefix.size() && base.starts_with(prefix)) {
      std::string name = base.substr(prefix.size());
      if (Resolved(worktree::WorktreePath(*root, name)) == Resolved(wtPath)) {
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
    if (at == 0 || !IsDirectory(candidate)) continue;
    auto root = worktree_.ProjectRoot(ctx, candidate);
    if (!root || Resolved(*root) != Resolved(candidate)) continue;
    if (auto name = NameFromWorktree(wtPath, candidate)) return Owner{candidate, *name};
  }
  return Fail(Error("cannot tell which repository " + wtPath + " belongs to"));
}

Expected<std::optional<std::string>> Manager::CheckNewName(const Context& ctx,
                                                           const std::string& name,
                                                           const std::string& program,
                                                           const std::vector<Instance>& records,
                                                           const std::string& projectRoot) const {
  using Reason = std::optional<std::string>;
  if (auto ok = worktree::CheckName(ctx, *exec_, name); !ok) {
    // Only a git that cannot be run is an error; the rest are reasons.
    if (ok.error().Cause() != nullptr) return Fail(ok.error());
    return Reason(ok.error().Message());
  }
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
  const std::string wtPath = worktree::WorktreePath(projectRoot, name);
  std::error_code ec;
  if (std::filesystem::symlink_status(wtPath, ec).type() != std::filesystem::file_type::not_found &&
      !ec && !worktree_.Exists(ctx, projectRoot, wtPath)) {
    return Reason(wtPath + " already exists and is not a worktree of this repository");
  }

  const std::string word = ProgramWord(program.empty() ? kDefaultProgram : program);
  if (word.empty()) return Reason("no program to run");
  if (!exec::LookPath(word)) return Reason(word + ": not found on PATH");
  return Reason();
}

std::string Manager::NameOf(const Instance& inst, const std::string& projectRoot) const {
  if (auto name = NameFromWorktree(inst.WorktreePath, projectRoot)) return *name;
  return inst.Title;
}

bool Manager::BelongsTo(const Instance& inst, const std::string& projectRoot) const {
  return inst.WorktreePath.empty() || NameFromWorktree(inst.WorktreePath, projectRoot).has_value();
}

Expected<std::string> Manager::OtherRepositoryOf(const Context& ctx, const Instance& inst,
                                                 const std::string& projectRoot) const {
  if (BelongsTo(inst, projectRoot)) return std::string();
  auto owner = OwnerOf(ctx, inst.WorktreePath, projectRoot);
  if (!owner) return Fail(owner.error());
  if (Resolved(owner->Root) == Resolved(projectRoot)) return std::string();
  return owner->Root;
}

std::string Manager::BranchOf(const Instance& inst, const std::string& projectRoot) const {
  return worktree::BranchName(NameOf(inst, projectRoot));
}

std::optional<std::string> Manager::NameFromWorktree(const std::string& wtPath,
                                                     const std::string& projectRoot) const {
  const std::string prefix = worktree::WorktreePath(projectRoot, "");
  if (wtPath.size() <= prefix.size()) return std::nullopt;
  if (wtPath.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  std::string name = wtPath.substr(prefix.size());
  // Remove acts on WorktreePath(projectRoot, name), which is normalised:
  // only a name that leads back to this very path is safe to act on.
  if (worktree::WorktreePath(projectRoot, name) != wtPath) return std::nullopt;
  return name;
}

}  // namespace corvalith::session
