// FakeWorkspace: a session::Workspace for the monitor's tests. It answers
// in domain values only, so that a test of the monitor says what the
// monitor asked of the domain (which method, about which instance, with
// which values) and what it made of the answer, never which git or tmux
// command line that became: those belong to the adapters' own tests.
//
// Every method answers from a script (Answers), or, when the test set
// nothing, with a built-in answer that a normal run needs: names are free,
// a start succeeds in the worktree beside the root, every session started
// or set up runs with a set last activity (its window of the size the start
// or the latest resize gave it), a kill, a checkout and a resume
// go through and end or bring back the session, texts and counts are
// empty. Every call is logged (Calls, Count), and a call can be held until
// the test lets it through (HoldCalls). Now() is the time the test set.
//
// As the real Workspace, it may be called from several threads at once:
// the monitor's background commands run on threads of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "session/workspace.h"

namespace corvalith::testing {

// The methods of a Workspace, as the call log names them.
enum class Method {
  CheckNewName,
  Create,
  Start,
  TypingPending,
  TypeStartup,
  Unrecorded,
  BelongsTo,
  OtherRepositoryOf,
  AskKill,
  Kill,
  KillAll,
  AskPush,
  Push,
  AskCheckout,
  Checkout,
  Resume,
  AttachCommand,
  Capture,
  CaptureRange,
  ReadScreen,
  Answer,
  HistorySize,
  Resize,
  Diff,
  CountLines,
  HasWorktree,
  Activity,
  LiveSessions,
  PaneInView,
};

std::string_view MethodName(Method method);
inline void PrintTo(Method method, std::ostream* out) { *out << MethodName(method); }

// One call of the monitor's, in the domain's terms.
struct WorkspaceCall {
  Method What = Method::Activity;
  // Whom the call is about: the instance's title; the name for
  // CheckNewName and Create; the session for TypingPending and
  // TypeStartup; "" for a call about no instance.
  std::string Subject;
  session::Instance Record;                   // the record it was given
  std::vector<session::Instance> Records;     // CheckNewName, Unrecorded
  std::string Program;                        // CheckNewName, Create, Unrecorded
  session::StartOptions Options;              // Start
  session::Pane Pane = session::Pane::Agent;  // AttachCommand, Capture
  int From = 0;                               // CaptureRange
  int To = 0;
  int Width = 0;         // Resize
  int Height = 0;        // Resize, ReadScreen
  std::string Text;      // Answer
  bool Restore = false;  // Resume
};

// What one method answers, as the test scripts it. A call takes, in this
// order: the first queued Next for its subject (or for any), the standing
// answer For its subject, the Always answer; with none of them, the
// method's built-in answer. Safe to set while calls run.
template <class T>
class Answers {
 public:
  void Always(T answer) {
    std::lock_guard<std::mutex> lock(mu_);
    always_ = std::move(answer);
  }
  void For(const std::string& subject, T answer) {
    std::lock_guard<std::mutex> lock(mu_);
    for_.insert_or_assign(subject, std::move(answer));
  }
  // The next call about `subject` ("": about any) only; queued in order.
  void Next(T answer, const std::string& subject = "") {
    std::lock_guard<std::mutex> lock(mu_);
    next_.emplace_back(subject, std::move(answer));
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    always_.reset();
    for_.clear();
    next_.clear();
  }
  // The scripted answer for a call about `subject`, if any (a Next is
  // used up by it).
  std::optional<T> Take(const std::string& subject) {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = next_.begin(); it != next_.end(); ++it) {
      if (!it->first.empty() && it->first != subject) continue;
      T answer = std::move(it->second);
      next_.erase(it);
      return answer;
    }
    if (auto it = for_.find(subject); it != for_.end()) return it->second;
    return always_;
  }

 private:
  std::mutex mu_;
  std::optional<T> always_;
  std::map<std::string, T> for_;
  std::deque<std::pair<std::string, T>> next_;
};

// A hold on the calls of one method: each one (about the subject, when
// one was given) waits, once it is logged and before it answers, until the
// hold is released; so a test can act while a command is in flight. The
// hold is released when it goes away, also when the test fails.
class Hold {
 public:
  struct Gate {
    std::mutex Mu;
    std::condition_variable Changed;
    Method What = Method::Activity;
    std::string Subject;
    int Arrived = 0;
    bool Released = false;
  };
  explicit Hold(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
  Hold(Hold&&) = default;
  Hold& operator=(Hold&&) = delete;
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() { Release(); }

  // Waits until `count` calls have come to the hold (kPatience at most);
  // whether they did.
  bool WaitArrived(int count = 1) const;
  int Arrived() const;
  // Lets the calls held and every later one through.
  void Release();

 private:
  std::shared_ptr<Gate> gate_;
};

class FakeWorkspace : public session::Workspace {
 public:
  // A workspace for the repository at `root`.
  explicit FakeWorkspace(std::string root);

  // The time Now() tells, and the Timestamp of a clock's time point.
  void SetNow(session::Timestamp now);
  static session::Timestamp Stamp(std::chrono::system_clock::time_point at);

  // The worktree path the built-in Start gives the instance `name`.
  std::string WorktreeOf(const std::string& name) const;

  // --- The sessions that Activity and LiveSessions tell of ---------------

  // Sets (or replaces) what the session check hears of one session.
  void SetSession(const session::SessionActivity& activity);
  // The session runs no more: it is not heard of.
  void EndSession(const std::string& name);
  // The last activity that the sessions which Start and Resume bring up
  // have (seconds since the epoch).
  void SetStartedActivity(std::int64_t seconds);

  // --- Scripted answers ---------------------------------------------------
  // Mutable, as the calls that take them are const. Only the built-in
  // answers of Start, Resume, Kill and Checkout bring up or end the
  // session (and its typing); a scripted one leaves the sessions as set.

  mutable Answers<Expected<std::optional<std::string>>> NameChecks;  // by name
  mutable Answers<Expected<session::Instance>> Starts;
  // Unrecorded: the instances found running without a record.
  mutable Answers<Expected<std::vector<session::Instance>>> Found;
  mutable Answers<bool> Belongs;
  mutable Answers<Expected<std::string>> OtherRepositories;
  mutable Answers<session::ActionResult<session::Question>> KillQuestions;
  mutable Answers<session::KillReport> Kills;
  mutable Answers<session::ActionResult<session::Question>> PushQuestions;
  mutable Answers<session::ActionResult<std::string>> Pushes;
  mutable Answers<session::ActionResult<session::CheckoutQuestion>> CheckoutQuestions;
  mutable Answers<session::CheckoutReport> Checkouts;
  mutable Answers<session::ResumeReport> Resumes;
  mutable Answers<session::ActionResult<std::vector<std::string>>> Attaches;
  mutable Answers<Expected<std::string>> Screens;  // Capture of the agent's pane
  mutable Answers<Expected<std::string>> Shells;   // Capture of the shell's pane
  mutable Answers<Expected<std::string>> Ranges;
  // ReadScreen: by default a reading with no verdict and no bytes.
  mutable Answers<Expected<session::ScreenReading>> Readings;
  mutable Answers<session::ActionResult<void>> Answered;  // Answer: by default it goes in
  mutable Answers<Expected<bool>> InView;  // PaneInView, by pane: by default not in view
  mutable Answers<Expected<int>> Histories;
  mutable Answers<Expected<void>> Resizes;
  mutable Answers<Expected<session::WorktreeDiff>> Diffs;
  mutable Answers<Expected<session::LineCounts>> Counts;
  mutable Answers<bool> Worktrees;  // HasWorktree
  // The session check's answer instead of the sessions set up (by "").
  mutable Answers<Expected<std::vector<session::SessionActivity>>> Activities;

  // A failed action, as the domain words one.
  static unexpected<session::ActionError> ActionFailure(std::string step, std::string why);

  // --- What the monitor asked --------------------------------------------

  std::vector<WorkspaceCall> Calls() const;
  // The calls of `method` (about `subject`, unless that is empty).
  std::vector<WorkspaceCall> Calls(Method method, const std::string& subject = "") const;
  int Count(Method method, const std::string& subject = "") const;
  // The sessions into which TypeStartup typed what their start was given,
  // in order.
  std::vector<std::string> Typed() const;

  // Holds the calls of `method` (about `subject`, unless that is empty)
  // until the hold is released or goes away.
  Hold HoldCalls(Method method, const std::string& subject = "");

  // --- session::Workspace --------------------------------------------------

  const std::string& Root() const override;
  session::Timestamp Now() const override;
  Expected<std::optional<std::string>> CheckNewName(
      const Context& ctx, const std::string& name, const std::string& program,
      const std::vector<session::Instance>& records) const override;
  session::Instance Create(const std::string& name, const std::string& program,
                           session::Timestamp createdAt) const override;
  Expected<session::Instance> Start(const Context& ctx, session::Instance inst,
                                    const session::StartOptions& options) const override;
  bool TypingPending(const std::string& session) const override;
  void TypeStartup(const Context& ctx, const std::string& session) const override;
  Expected<std::vector<session::Instance>> Unrecorded(const Context& ctx,
                                                      const std::vector<session::Instance>& records,
                                                      const std::string& program) const override;
  bool BelongsTo(const session::Instance& inst) const override;
  Expected<std::string> OtherRepositoryOf(const Context& ctx,
                                          const session::Instance& inst) const override;
  session::ActionResult<session::Question> AskKill(const Context& ctx,
                                                   const session::Instance& inst) const override;
  session::KillReport Kill(const Context& ctx, const session::Instance& inst) const override;
  session::KillReport KillAll(const Context& ctx) const override;
  session::ActionResult<session::Question> AskPush(const Context& ctx,
                                                   const session::Instance& inst) const override;
  session::ActionResult<std::string> Push(const Context& ctx,
                                          const session::Instance& inst) const override;
  session::ActionResult<session::CheckoutQuestion> AskCheckout(
      const Context& ctx, const session::Instance& inst) const override;
  session::CheckoutReport Checkout(const Context& ctx,
                                   const session::Instance& inst) const override;
  session::ResumeReport Resume(const Context& ctx, const session::Instance& inst,
                               bool restore) const override;
  session::ActionResult<std::vector<std::string>> AttachCommand(const Context& ctx,
                                                                const session::Instance& inst,
                                                                session::Pane pane) const override;
  Expected<std::string> Capture(const Context& ctx, const session::Instance& inst,
                                session::Pane pane) const override;
  Expected<std::string> CaptureRange(const Context& ctx, const session::Instance& inst, int from,
                                     int to) const override;
  Expected<session::ScreenReading> ReadScreen(const Context& ctx, const session::Instance& inst,
                                              int height) const override;
  session::ActionResult<void> Answer(const Context& ctx, const session::Instance& inst,
                                     const std::string& text) const override;
  Expected<int> HistorySize(const Context& ctx, const session::Instance& inst) const override;
  Expected<void> Resize(const Context& ctx, const session::Instance& inst, int width,
                        int height) const override;
  Expected<session::WorktreeDiff> Diff(const Context& ctx,
                                       const session::Instance& inst) const override;
  Expected<session::LineCounts> CountLines(const Context& ctx,
                                           const session::Instance& inst) const override;
  bool HasWorktree(const session::Instance& inst) const override;
  Expected<std::vector<session::SessionActivity>> Activity(const Context& ctx) const override;
  Expected<std::vector<std::string>> LiveSessions(const Context& ctx) const override;
  Expected<bool> PaneInView(const Context& ctx, const std::string& pane) const override;

 private:
  // Logs `call`, then waits while a hold matches it.
  void Log(WorkspaceCall call) const;
  // A call of `method` about the instance `inst`, or about `subject`, for
  // Log.
  static WorkspaceCall About(Method method, const session::Instance& inst);
  static WorkspaceCall About(Method method, const std::string& subject);
  // Logs `call`, then answers it from `answers`, else with `builtIn`.
  template <class T>
  T Scripted(WorkspaceCall call, Answers<T>& answers, std::type_identity_t<T> builtIn) const {
    const std::string subject = call.Subject;
    Log(std::move(call));
    return answers.Take(subject).value_or(std::move(builtIn));
  }
  // The session `name` runs, with the started activity, its window
  // `width` x `height` (0 x 0: not told); a start's typing waits for it
  // when `typing`.
  void Bring(const std::string& name, bool typing, int width = 0, int height = 0) const;
  void End(const std::string& name) const;

  const std::string root_;
  mutable std::mutex mu_;
  session::Timestamp now_;
  std::int64_t startedActivity_ = 0;
  mutable std::map<std::string, session::SessionActivity> sessions_;
  mutable std::set<std::string> pending_;  // sessions whose typing waits
  mutable std::vector<std::string> typed_;
  mutable std::vector<WorkspaceCall> calls_;
  mutable std::vector<std::shared_ptr<Hold::Gate>> gates_;
};

}  // namespace corvalith::testing
