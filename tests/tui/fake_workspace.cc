/*
 * Stands in for a workspace in tests: a call is logged, may be made to wait at a gate, and is then
 * answered from what the test scripted or, without a script, by a built-in answer. Some built-in
 * answers also change a small model of running sessions: Start and Resume bring a session in, Kill
 * and Checkout end it, and Activity and LiveSessions read the model back. The model, the call log
 * and the clock share one mutex, while a gate has its own, so a waiting call does not block other
 * threads. To hold a call, a test takes the Hold first, makes the call on another thread, waits
 * for it to arrive, then releases it.
 */
#include "fake_workspace.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "support/patience.h"

namespace corvalith::testing {

namespace {

// What the built-in answers call the session of the instance `name`.
std::string SessionOf(const std::string& name) { return "qel_" + name; }

}  // namespace

std::string_view MethodName(Method method) {
  // In the order of Method.
  static constexpr std::string_view kNames[] = {
      "CheckNewName",  "Create",      "Start",        "TypingPending",
      "TypeStartup",   "Unrecorded",  "BelongsTo",    "OtherRepositoryOf",
      "AskKill",       "Kill",        "KillAll",      "AskPush",
      "Push",          "AskCheckout", "Checkout",     "Resume",
      "AttachCommand", "Capture",     "CaptureRange", "ReadScreen",
      "Answer",        "HistorySize", "Resize",       "Diff",
      "CountLines",    "HasWorktree", "Activity",     "LiveSessions",
      "PaneInView",
  };
  // Ties the table to the last enumerator: 29 names need PaneInView to be 28. This catches a
  // missing or extra name, but not two names in swapped order, and a method added after PaneInView
  // has to take its place here.
  static_assert(std::size(kNames) == static_cast<std::size_t>(Method::PaneInView) + 1);
  // A negative value turns into a huge unsigned index, so the one bound check below covers both
  // ends.
  const auto index = static_cast<std::size_t>(method);
  return index < std::size(kNames) ? kNames[index] : "(unknown method)";
}

// --- Hold -----------------------------------------------------------------

bool Hold::WaitArrived(int count) const {
  // Arrivals are counted in total, not as calls still waiting: to wait for a second call, pass 2
  // even if the first has been released. The result is false if `count` is not reached within
  // kPatience.
  std::unique_lock<std::mutex> lock(gate_->Mu);
  return gate_->Changed.wait_for(lock, kPatience, [&] { return gate_->Arrived >= count; });
}

int Hold::Arrived() const {
  std::lock_guard<std::mutex> lock(gate_->Mu);
  return gate_->Arrived;
}

void Hold::Release() {
  // A Hold without a gate has nothing to release, so this does nothing for it.
  if (gate_ == nullptr) return;
  std::lock_guard<std::mutex> lock(gate_->Mu);
  // Nothing sets this back. The gate stays registered with the workspace, so later matching calls
  // still count as arrived but pass without waiting.
  gate_->Released = true;
  gate_->Changed.notify_all();
}

// --- FakeWorkspace --------------------------------------------------------

FakeWorkspace::FakeWorkspace(std::string root) : root_(std::move(root)) {}

// The clock stands still between calls of SetNow, so times taken from Now are exact in a test.
void FakeWorkspace::SetNow(session::Timestamp now) {
  std::lock_guard<std::mutex> lock(mu_);
  now_ = now;
}

session::Timestamp FakeWorkspace::Stamp(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  // Rounding down, not toward zero, keeps the nanoseconds in 0 to 999999999 for times before the
  // epoch too: -0.25 s becomes -1 s and 750000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
  return session::Timestamp::FromUnix(secs.count(), static_cast<std::int32_t>(nanos.count()), 0);
}

// Builds the path from text alone and touches no disk: root "/r" and name "auth" give
// "/r-corvalith-auth". An empty name gives the bare prefix, which BelongsTo relies on.
std::string FakeWorkspace::WorktreeOf(const std::string& name) const {
  return root_ + "-corvalith-" + name;
}

// Replaces a session of the same name whole, but leaves its pending typing as it was.
void FakeWorkspace::SetSession(const session::SessionActivity& activity) {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.insert_or_assign(activity.Name, activity);
}

void FakeWorkspace::EndSession(const std::string& name) { End(name); }

// Applies to sessions brought in from now on; those already in the model keep their activity.
void FakeWorkspace::SetStartedActivity(std::int64_t seconds) {
  std::lock_guard<std::mutex> lock(mu_);
  startedActivity_ = seconds;
}

unexpected<session::ActionError> FakeWorkspace::ActionFailure(std::string step, std::string why) {
  return unexpected<session::ActionError>(
      session::ActionError{std::move(step), Error(std::move(why))});
}

std::vector<WorkspaceCall> FakeWorkspace::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<WorkspaceCall> FakeWorkspace::Calls(Method method, const std::string& subject) const {
  std::vector<WorkspaceCall> calls;
  // Calls() returns a copy made under the lock, so the filter runs unlocked and may move the calls
  // out without harming the log. An empty subject matches all calls of the method.
  for (WorkspaceCall& call : Calls()) {
    if (call.What == method && (subject.empty() || call.Subject == subject)) {
      calls.push_back(std::move(call));
    }
  }
  return calls;
}

int FakeWorkspace::Count(Method method, const std::string& subject) const {
  return static_cast<int>(Calls(method, subject).size());
}

std::vector<std::string> FakeWorkspace::Typed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return typed_;
}

// Only calls logged after this are held. With an empty subject the gate holds the method's calls
// for any subject. The gate is shared between the workspace and the Hold, so it lives as long as
// either needs it.
Hold FakeWorkspace::HoldCalls(Method method, const std::string& subject) {
  auto gate = std::make_shared<Hold::Gate>();
  gate->What = method;
  gate->Subject = subject;
  std::lock_guard<std::mutex> lock(mu_);
  gates_.push_back(gate);
  return Hold(gate);
}

// Works in two steps: with mu_ held it notes the call and picks its gates, then it waits with mu_
// free. Waiting under mu_ would stop the test from reading Calls() and other threads from making
// calls.
void FakeWorkspace::Log(WorkspaceCall call) const {
  std::vector<std::shared_ptr<Hold::Gate>> holding;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& gate : gates_) {
      if (gate->What == call.What && (gate->Subject.empty() || gate->Subject == call.Subject)) {
        holding.push_back(gate);
      }
    }
    // Comes after the gates were matched, since the move empties the call, and before the wait, so
    // a call still held already shows in Calls().
    calls_.push_back(std::move(call));
  }
  // A call that matches several gates passes them in the order they were made, and arrives at the
  // second only once the first is released.
  for (const auto& gate : holding) {
    std::unique_lock<std::mutex> lock(gate->Mu);
    ++gate->Arrived;
    gate->Changed.notify_all();
    gate->Changed.wait(lock, [&] { return gate->Released; });
  }
}

// Logs the title as the subject and keeps a copy of the whole record, so a test can check the
// state the caller passed in.
WorkspaceCall FakeWorkspace::About(Method method, const session::Instance& inst) {
  WorkspaceCall call = About(method, inst.Title);
  call.Record = inst;
  return call;
}

WorkspaceCall FakeWorkspace::About(Method method, const std::string& subject) {
  WorkspaceCall call;
  call.What = method;
  call.Subject = subject;
  return call;
}

// Starts the session afresh under `name`, replacing one already there. Without `typing`, an
// earlier pending mark is left alone rather than cleared.
void FakeWorkspace::Bring(const std::string& name, bool typing, int width, int height) const {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.insert_or_assign(
      name, session::SessionActivity{name, startedActivity_, false, -1, width, height});
  if (typing) pending_.insert(name);
}

// Drops the session and its pending typing under one lock, so no reader sees typing pending for a
// session that has just ended. An unknown name changes nothing.
void FakeWorkspace::End(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  sessions_.erase(name);
  pending_.erase(name);
}

const std::string& FakeWorkspace::Root() const { return root_; }

session::Timestamp FakeWorkspace::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return now_;
}

Expected<std::optional<std::string>> FakeWorkspace::CheckNewName(
    const Context&, const std::string& name, const std::string& program,
    const std::vector<session::Instance>& records) const {
  WorkspaceCall call = About(Method::CheckNewName, name);
  call.Program = program;
  call.Records = records;
  // The default is a success holding an empty optional, which is not the same as a failed
  // Expected.
  return Scripted(std::move(call), NameChecks, std::optional<std::string>());
}

session::Instance FakeWorkspace::Create(const std::string& name, const std::string& program,
                                        session::Timestamp createdAt) const {
  // Only builds a record: the session is named here but joins the model in Start.
  WorkspaceCall call = About(Method::Create, name);
  call.Program = program;
  Log(std::move(call));
  session::Instance inst = session::NewInstance(name, "", program, createdAt);
  inst.TmuxSession = SessionOf(name);
  return inst;
}

Expected<session::Instance> FakeWorkspace::Start(const Context&, session::Instance inst,
                                                 const session::StartOptions& options) const {
  WorkspaceCall call = About(Method::Start, inst);
  call.Options = options;
  Log(std::move(call));
  // A scripted answer returns before the model changes, even if it is a success. A test that
  // scripts a start and needs the session listed adds it with SetSession. Kill, Checkout and
  // Resume follow the same rule.
  if (auto answer = Starts.Take(inst.Title)) return *answer;
  inst.WorktreePath = WorktreeOf(inst.Title);
  inst.Status = session::Status::Running;
  // Typing is pending only if there is a build command or a prompt to type.
  Bring(inst.TmuxSession, !options.BuildCommand.empty() || !options.Prompt.empty(),
        options.Width, options.Height);
  return inst;
}

bool FakeWorkspace::TypingPending(const std::string& session) const {
  // Log locks mu_ itself and may wait at a gate, so it has to run before the lock below; the other
  // way round the thread would deadlock. The subject is the session's name here, not the
  // instance's title.
  Log(About(Method::TypingPending, session));
  std::lock_guard<std::mutex> lock(mu_);
  return pending_.count(session) > 0;
}

void FakeWorkspace::TypeStartup(const Context&, const std::string& session) const {
  Log(About(Method::TypeStartup, session));
  std::lock_guard<std::mutex> lock(mu_);
  // erase tells whether typing was pending, so a second call for the same session records nothing
  // more in Typed().
  if (pending_.erase(session) > 0) typed_.push_back(session);
}

Expected<std::vector<session::Instance>> FakeWorkspace::Unrecorded(
    const Context&, const std::vector<session::Instance>& records,
    const std::string& program) const {
  WorkspaceCall call = About(Method::Unrecorded, "");
  call.Records = records;
  call.Program = program;
  return Scripted(std::move(call), Found, std::vector<session::Instance>());
}

bool FakeWorkspace::BelongsTo(const session::Instance& inst) const {
  const std::string prefix = WorktreeOf("");
  // The path must be longer than the prefix: with root "/r", "/r-corvalith-auth" counts, while
  // "/r-corvalith-" and "/r/auth" do not. A record with no path yet belongs too.
  const bool beside = inst.WorktreePath.size() > prefix.size() &&
                      inst.WorktreePath.compare(0, prefix.size(), prefix) == 0;
  return Scripted(About(Method::BelongsTo, inst), Belongs, inst.WorktreePath.empty() || beside);
}

Expected<std::string> FakeWorkspace::OtherRepositoryOf(const Context&,
                                                       const session::Instance& inst) const {
  return Scripted(About(Method::OtherRepositoryOf, inst), OtherRepositories, std::string());
}

session::ActionResult<session::Question> FakeWorkspace::AskKill(
    const Context&, const session::Instance& inst) const {
  return Scripted(About(Method::AskKill, inst), KillQuestions,
                  session::Question{"Kill Instance", "Kill '" + inst.Title + "'?"});
}

session::KillReport FakeWorkspace::Kill(const Context&, const session::Instance& inst) const {
  Log(About(Method::Kill, inst));
  if (auto answer = Kills.Take(inst.Title)) return *answer;
  // Runs after Log, so the session stays in the model for as long as the call is held.
  End(inst.TmuxSession);
  session::KillReport report;
  report.SessionsKilled.push_back(inst.TmuxSession);
  report.WorktreesRemoved.push_back(inst.Title);
  report.Removals.push_back(session::Removal{false, inst.WorktreePath, "", "", "", false});
  report.SessionsTried = 1;
  report.WorktreesTried = 1;
  return report;
}

session::KillReport FakeWorkspace::KillAll(const Context&) const {
  // Leaves the model alone: sessions are still listed after it.
  Log(About(Method::KillAll, ""));
  return session::KillReport{};
}

session::ActionResult<session::Question> FakeWorkspace::AskPush(
    const Context&, const session::Instance& inst) const {
  return Scripted(About(Method::AskPush, inst), PushQuestions,
                  session::Question{"Push Branch", "Push " + inst.Title + "?"});
}

session::ActionResult<std::string> FakeWorkspace::Push(const Context&,
                                                       const session::Instance& inst) const {
  return Scripted(About(Method::Push, inst), Pushes, "Pushed " + inst.Title);
}

session::ActionResult<session::CheckoutQuestion> FakeWorkspace::AskCheckout(
    const Context&, const session::Instance& inst) const {
  return Scripted(About(Method::AskCheckout, inst), CheckoutQuestions,
                  session::CheckoutQuestion{
                      session::Question{"Checkout Worktree", "Check out " + inst.Title + "?"}, ""});
}

session::CheckoutReport FakeWorkspace::Checkout(const Context&,
                                                const session::Instance& inst) const {
  Log(About(Method::Checkout, inst));
  if (auto answer = Checkouts.Take(inst.Title)) return *answer;
  End(inst.TmuxSession);
  session::CheckoutReport report;
  report.SessionEnded = true;
  report.Text = inst.Title + " is checked out";
  return report;
}

session::ResumeReport FakeWorkspace::Resume(const Context&, const session::Instance& inst,
                                            bool restore) const {
  WorkspaceCall call = About(Method::Resume, inst);
  call.Restore = restore;
  Log(std::move(call));
  if (auto answer = Resumes.Take(inst.Title)) return *answer;
  session::ResumeReport report;
  report.Record = inst;
  report.Record->Status = session::Status::Running;
  // A path the record already has is kept; only an empty one gets the built-in path.
  if (report.Record->WorktreePath.empty()) report.Record->WorktreePath = WorktreeOf(inst.Title);
  report.Text = "Resumed " + inst.Title;
  Bring(inst.TmuxSession, false);
  return report;
}

session::ActionResult<std::vector<std::string>> FakeWorkspace::AttachCommand(
    const Context&, const session::Instance& inst, session::Pane pane) const {
  WorkspaceCall call = About(Method::AttachCommand, inst);
  call.Pane = pane;
  return Scripted(std::move(call), Attaches,
                  std::vector<std::string>{"attach", inst.Title,
                                           pane == session::Pane::Agent ? "agent" : "shell"});
}

Expected<std::string> FakeWorkspace::Capture(const Context&, const session::Instance& inst,
                                             session::Pane pane) const {
  WorkspaceCall call = About(Method::Capture, inst);
  call.Pane = pane;
  // Agent captures and captures of any other pane have separate scripts, so a test can give the
  // two different texts.
  return Scripted(std::move(call), pane == session::Pane::Agent ? Screens : Shells, std::string());
}

Expected<std::string> FakeWorkspace::CaptureRange(const Context&, const session::Instance& inst,
                                                  int from, int to) const {
  WorkspaceCall call = About(Method::CaptureRange, inst);
  call.From = from;
  call.To = to;
  return Scripted(std::move(call), Ranges, std::string());
}

Expected<session::ScreenReading> FakeWorkspace::ReadScreen(const Context&,
                                                           const session::Instance& inst,
                                                           int height) const {
  WorkspaceCall call = About(Method::ReadScreen, inst);
  call.Height = height;
  return Scripted(std::move(call), Readings, session::ScreenReading{});
}

session::ActionResult<void> FakeWorkspace::Answer(const Context&, const session::Instance& inst,
                                                  const std::string& text) const {
  WorkspaceCall call = About(Method::Answer, inst);
  call.Text = text;
  return Scripted(std::move(call), Answered, session::ActionResult<void>());
}

Expected<bool> FakeWorkspace::PaneInView(const Context&, const std::string& pane) const {
  // The subject is the pane's string, not a title, so counts for this method filter by pane.
  return Scripted(About(Method::PaneInView, pane), InView, Expected<bool>(false));
}

Expected<int> FakeWorkspace::HistorySize(const Context&, const session::Instance& inst) const {
  return Scripted(About(Method::HistorySize, inst), Histories, 0);
}

Expected<void> FakeWorkspace::Resize(const Context&, const session::Instance& inst, int width,
                                     int height) const {
  WorkspaceCall call = About(Method::Resize, inst);
  call.Width = width;
  call.Height = height;
  Expected<void> resized = Scripted(std::move(call), Resizes, Expected<void>());
  // A scripted failure leaves the old size in the model. Success for a session not in the model
  // adds none.
  if (resized) {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto it = sessions_.find(inst.TmuxSession); it != sessions_.end()) {
      it->second.Width = width;
      it->second.Height = height;
    }
  }
  return resized;
}

Expected<session::WorktreeDiff> FakeWorkspace::Diff(const Context&,
                                                    const session::Instance& inst) const {
  return Scripted(About(Method::Diff, inst), Diffs, session::WorktreeDiff{});
}

Expected<session::LineCounts> FakeWorkspace::CountLines(const Context&,
                                                        const session::Instance& inst) const {
  return Scripted(About(Method::CountLines, inst), Counts, session::LineCounts{});
}

bool FakeWorkspace::HasWorktree(const session::Instance& inst) const {
  // Goes by the record's path alone, not by the sessions in the model.
  return Scripted(About(Method::HasWorktree, inst), Worktrees, !inst.WorktreePath.empty());
}

Expected<std::vector<session::SessionActivity>> FakeWorkspace::Activity(const Context&) const {
  Log(About(Method::Activity, ""));
  // The call has no subject, so its script is taken under the empty one. A scripted answer hides
  // the model for that call.
  if (auto answer = Activities.Take("")) return *answer;
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<session::SessionActivity> sessions;
  for (const auto& [name, activity] : sessions_) sessions.push_back(activity);
  return sessions;
}

Expected<std::vector<std::string>> FakeWorkspace::LiveSessions(const Context&) const {
  Log(About(Method::LiveSessions, ""));
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  for (const auto& [name, activity] : sessions_) {
    // Dead sessions are left out here, though Activity still lists them. Scripts for Activity have
    // no effect on this list.
    if (!activity.Dead) names.push_back(name);
  }
  return names;
}

}  // namespace corvalith::testing
