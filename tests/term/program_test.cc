// End-to-end tests of Run: in this process on a pseudo-terminal (explicit
// descriptors), and the demo program in a process of its own with the
// pseudo-terminal as its controlling terminal (signals, crashes, exit paths).
#include "term/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "demo_model.h"
#include "pty.h"
#include "support/patience.h"
#include "term/terminal.h"

namespace corvalith::term {
namespace {

using testing::DemoModel;
using testing::Pty;
constexpr size_t kNpos = std::string::npos;

// Leaving puts the window title back after the modes.
const std::string kLeave = LeaveSequence(ScreenModes{}) + std::string(kRestoreTitle);
const std::string kEnter = EnterSequence(ScreenModes{});
const std::string kFirstEnter = std::string(kSaveTitle) + kEnter;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Run on a Pty in a thread of this process.
template <class M>
class RunOnPty {
 public:
  explicit RunOnPty(Options options = {}) {
    options.InputFd = Tty.Slave();
    options.OutputFd = Tty.Slave();
    thread_ = std::thread([this, options] { Result = Run(Model, options); });
  }
  ~RunOnPty() { Join(); }

  // Quits (if still running) and waits for Run to return.
  void Join() {
    if (!thread_.joinable()) return;
    Tty.Type("q");
    thread_.join();
  }

  Pty Tty{80, 24};
  M Model;
  Expected<void> Result;

 private:
  std::thread thread_;
};
using Session = RunOnPty<DemoModel>;

// Commands are values: what a model returns is looked into, not run.
TEST(CmdTest, CommandsAreValuesToLookInto) {
  using testing::DemoCmd;
  using testing::DemoMsg;
  using testing::Note;
  EXPECT_FALSE(DemoCmd{});
  EXPECT_FALSE(DemoCmd::Batch({{}, {}})) << "a batch of nothing is nothing";

  const DemoCmd batch =
      DemoCmd::Batch({[] { return Note{"task"}; },
                      {},
                      DemoCmd::Tick(std::chrono::seconds(2), [](auto) { return Note{"fired"}; }),
                      DemoCmd::Title("t"),
                      DemoCmd::Bell(),
                      DemoCmd::Quit()});
  const auto* cmds = std::get_if<Batch<DemoMsg>>(&batch.Value);
  ASSERT_NE(cmds, nullptr);
  ASSERT_EQ(cmds->Cmds.size(), 5u) << "the none is left out";
  const auto* task = std::get_if<Task<DemoMsg>>(&cmds->Cmds[0].Value);
  ASSERT_NE(task, nullptr) << "a callable that returns a message is a task";
  const std::optional<DemoMsg> told = task->Run();
  ASSERT_TRUE(told.has_value());
  EXPECT_EQ(std::get<Note>(*told).Text, "task");
  const auto* tick = std::get_if<Tick<DemoMsg>>(&cmds->Cmds[1].Value);
  ASSERT_NE(tick, nullptr);
  EXPECT_EQ(tick->Delay, std::chrono::seconds(2));
  EXPECT_EQ(std::get<Note>(*tick->Fire({})).Text, "fired");
  EXPECT_EQ(std::get<SetTitle>(cmds->Cmds[2].Value).Title, "t");
  EXPECT_TRUE(std::holds_alternative<Bell>(cmds->Cmds[3].Value));
  EXPECT_TRUE(std::holds_alternative<Quit>(cmds->Cmds[4].Value));

  // A task with nothing to tell.
  const DemoCmd quiet = [] { return std::optional<DemoMsg>(); };
  EXPECT_FALSE(std::get<Task<DemoMsg>>(quiet.Value).Run().has_value());
}

// Whether a Task<DemoMsg> is made of an F, as the aggregate it is.
template <class F>
concept MakesTask = requires(F run) {
  Task<testing::DemoMsg>{std::move(run)};
};

// A callable declared to return the message type itself is no command: a
// `return {}` in it is a message (the type's first alternative, a key with
// no name), where nothing was meant. One declared to return one kind of
// message, or a std::optional of the message type, is one; in the latter a
// `return {}` is nothing.
TEST(CmdTest, NoCallableMakesAMessageOfAnEmptyReturn) {
  using testing::DemoCmd;
  using testing::DemoMsg;
  using testing::Note;
  using Time = std::chrono::system_clock::time_point;
  auto whole = []() -> DemoMsg { return {}; };
  auto note = []() -> Note { return {}; };
  auto maybe = []() -> std::optional<DemoMsg> { return {}; };
  ASSERT_TRUE(std::holds_alternative<KeyMsg>(whole())) << "what it would have delivered";

  static_assert(!std::is_convertible_v<decltype(whole), DemoCmd>);
  static_assert(!MakesTask<decltype(whole)>);
  static_assert(!MakesTask<std::function<DemoMsg()>>);
  static_assert(!std::is_invocable_v<decltype(&DemoCmd::Task), decltype(whole)>);
  static_assert(!std::is_invocable_v<decltype(&DemoCmd::Tick), std::chrono::milliseconds,
                                     std::function<DemoMsg(Time)>>);
  static_assert(!std::is_invocable_v<decltype(&DemoCmd::Exec), std::vector<std::string>,
                                     std::function<DemoMsg(Expected<int>)>>);
  static_assert(!std::is_invocable_v<decltype(&DemoCmd::Attach), std::vector<std::string>,
                                     std::function<DemoMsg(AttachEnd)>, AttachOptions>);

  static_assert(std::is_convertible_v<decltype(note), DemoCmd>);
  static_assert(std::is_convertible_v<decltype(maybe), DemoCmd>);
  static_assert(MakesTask<std::function<std::optional<DemoMsg>()>>);
  static_assert(std::is_invocable_v<decltype(&DemoCmd::Tick), std::chrono::milliseconds,
                                    std::function<Note(Time)>>);

  const DemoCmd noted = note;
  const std::optional<DemoMsg> told = std::get<Task<DemoMsg>>(noted.Value).Run();
  ASSERT_TRUE(told.has_value());
  EXPECT_TRUE(std::holds_alternative<Note>(*told));
  const DemoCmd quiet = maybe;
  EXPECT_FALSE(std::get<Task<DemoMsg>>(quiet.Value).Run().has_value());
}

TEST(RunTest, SizeKeysCommandsAndQuitOnAPty) {
  Session s(Options{.HandleSignals = false});
  const size_t entered = s.Tty.WaitFor(kEnter);
  ASSERT_NE(entered, kNpos);
  // The first thing written saves the window title, then the modes go on.
  EXPECT_EQ(s.Tty.Output().rfind(kFirstEnter, 0), 0u);
  size_t at = s.Tty.WaitFor("size 80x24", entered);
  ASSERT_NE(at, kNpos) << ::testing::PrintToString(s.Tty.Output());
  EXPECT_FALSE(s.Tty.Cooked());
  // The timer that Init set has fired before the first key.
  ASSERT_NE(s.Tty.WaitForScreen("notes init."), kNpos) << s.Tty.ScreenText();

  const std::vector<std::pair<std::string, std::string>> steps = {
      {"j", "key j"},
      {"\x1b[A", "key up"},
      {"\x1b[1;2B", "key shift+down"},
      {"\x1b[<0;5;3M", "key mouse 4,2"},
      {"\x1b", "key esc"},
      {"\xc3\xa9", "key \xc3\xa9"},
      {"c", ",cmd."},
      {"t", ",tick."},
  };
  for (const auto& [typed, shown] : steps) {
    s.Tty.Type(typed);
    const size_t next = s.Tty.WaitForScreen(shown);
    ASSERT_NE(next, kNpos) << "after typing " << ::testing::PrintToString(typed) << ":\n"
                           << s.Tty.ScreenText();
    at = next;
  }
  s.Tty.Type("b");
  ASSERT_NE(s.Tty.WaitForScreen("two"), kNpos);
  ASSERT_NE(at = s.Tty.WaitForScreen("one"), kNpos);

  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  EXPECT_TRUE(s.Model.Quitting);
  EXPECT_EQ(s.Model.Notes.rfind("init,cmd,tick,", 0), 0u) << s.Model.Notes;
  // The terminal is given back: modes off, alternate screen left, termios
  // as before.
  ASSERT_NE(s.Tty.WaitFor(kLeave, at), kNpos);
  EXPECT_TRUE(EndsWith(s.Tty.Output(), kLeave));
  EXPECT_TRUE(s.Tty.Cooked());
}

// A paste is one key, also when it arrives in several reads: one larger
// than a read of the runtime's (and than the terminal's input buffer)
// arrives in several whatever the timing.
TEST(RunTest, PasteIsOneKeyAcrossReads) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.Tty.WaitForScreen("size 80x24"), kNpos);
  const std::string text = "pasted " + std::string(20000, 'x') + " text";
  s.Tty.Type("\x1b[200~" + text + "\x1b[20");
  s.Tty.Type("1~");
  ASSERT_NE(s.Tty.WaitForScreen("key [pasted xxxx...(" + std::to_string(text.size() - 22) +
                                ")...xxxxxx text]"),
            kNpos)
      << s.Tty.ScreenText();
}

TEST(RunTest, LoneEscAndUnfinishedSequenceAfterTheDeadline) {
  Session s(Options{.EscapeDelay = std::chrono::milliseconds(20), .HandleSignals = false});
  size_t at = s.Tty.WaitFor("size 80x24");
  ASSERT_NE(at, kNpos);
  s.Tty.Type("\x1b[");
  ASSERT_NE(s.Tty.WaitForScreen("key alt+["), kNpos);
  s.Tty.Type("\x1b");
  ASSERT_NE(s.Tty.WaitForScreen("key esc"), kNpos);
}

TEST(RunTest, ExecProcessHandsTheTerminalOver) {
  Session s(Options{.HandleSignals = false});
  // The first timer has fired: the child's note comes after it.
  size_t at = s.Tty.WaitForScreen("notes init.");
  ASSERT_NE(at, kNpos) << s.Tty.ScreenText();
  s.Tty.Type("x");
  const size_t child = s.Tty.WaitFor("child-was-here", at);
  ASSERT_NE(child, kNpos) << ::testing::PrintToString(s.Tty.Output().substr(at));
  const std::string out = s.Tty.Output();
  // Torn down before the child, set up again and fully repainted after it.
  const size_t left = out.find(kLeave, at);
  EXPECT_NE(left, kNpos);
  EXPECT_LT(left, child);
  ASSERT_NE(at = s.Tty.WaitFor(kEnter, child), kNpos)
      << ::testing::PrintToString(s.Tty.Output().substr(child));
  // A key typed as soon as the screen is back is kept: only what was typed
  // while the child ran is thrown away.
  s.Tty.Type("m");
  ASSERT_NE(s.Tty.WaitFor("\x1b[2J", at), kNpos)
      << ::testing::PrintToString(s.Tty.Output().substr(at));
  ASSERT_NE(s.Tty.WaitForScreen("notes init,exit 3"), kNpos) << s.Tty.ScreenText();
  ASSERT_NE(s.Tty.WaitForScreen(
                "notes init,exit 3,error run /nonexistent/program: No such file or directory."),
            kNpos)
      << s.Tty.ScreenText();
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  EXPECT_TRUE(s.Tty.Cooked());
}

size_t Count(const std::string& s, std::string_view part) {
  size_t n = 0;
  for (size_t at = s.find(part); at != kNpos; at = s.find(part, at + part.size())) ++n;
  return n;
}

TEST(RunTest, TitleIsSetAndPutBackOnEveryWayOut) {
  const std::string title = TitleSequence(DemoModel::kTitle);
  EXPECT_EQ(title, "\x1b]2;" + std::string(DemoModel::kShownTitle) + "\x1b\\");
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.Tty.WaitForScreen("size 80x24"), kNpos);
  s.Tty.Type("w");
  size_t at = s.Tty.WaitFor(title);
  ASSERT_NE(at, kNpos);
  // A child program gets the terminal with the user's title back; after
  // it, the title is saved and set again.
  s.Tty.Type("x");
  const size_t child = s.Tty.WaitFor("child-was-here", at);
  ASSERT_NE(child, kNpos);
  const size_t left = s.Tty.Output().find(kLeave, at);
  ASSERT_NE(left, kNpos);
  EXPECT_LT(left, child);
  ASSERT_NE(at = s.Tty.WaitFor(kFirstEnter + title, child), kNpos);
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  ASSERT_NE(s.Tty.WaitFor(kLeave, at), kNpos);
  const std::string out = s.Tty.Output();
  EXPECT_TRUE(EndsWith(out, kLeave));
  // Every save has its restore.
  EXPECT_EQ(Count(out, kSaveTitle), 2u);
  EXPECT_EQ(Count(out, kRestoreTitle), 2u);
}

TEST(RunTest, BellRings) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.Tty.WaitForScreen("size 80x24"), kNpos);
  s.Tty.Type("k");
  const size_t at = s.Tty.WaitForScreen("key k");
  ASSERT_NE(at, kNpos);
  EXPECT_EQ(s.Tty.Output().find('\a'), kNpos);
  s.Tty.Type("g");
  EXPECT_NE(s.Tty.WaitFor("\a", at), kNpos);
}

using FocusTestMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, FocusMsg>;

// Shows the last focus report and the last key; n shows a notification.
class FocusModel : public Model<FocusTestMsg> {
 public:
  Cmd<FocusTestMsg> Init() override { return {}; }
  Cmd<FocusTestMsg> Update(const FocusTestMsg& msg) override {
    if (const auto* f = std::get_if<FocusMsg>(&msg)) {
      focus_ = f->Focused ? "in" : "out";
      ++reports_;
    } else if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      key_ = k->Name;
      if (k->Name == "q") return Cmd<FocusTestMsg>::Quit();
      if (k->Name == "n") return Cmd<FocusTestMsg>::Notify("corvalith", "api\a waits");
    }
    return {};
  }
  std::string View() override {
    return "focus " + focus_ + " reports " + std::to_string(reports_) + " key " + key_ + ".";
  }

 private:
  std::string focus_ = "unknown";
  int reports_ = 0;
  std::string key_ = "none";
};

const ScreenModes kFocusModes{.Focus = true};

// With focus reports asked for, they are switched on with the other modes
// and off again on the way out, and the terminal's reports reach Update,
// however the reads cut them.
TEST(RunTest, FocusReportsReachTheModel) {
  RunOnPty<FocusModel> s(Options{.FocusReports = true, .HandleSignals = false});
  const size_t entered = s.Tty.WaitFor(EnterSequence(kFocusModes));
  ASSERT_NE(entered, kNpos) << ::testing::PrintToString(s.Tty.Output());
  ASSERT_NE(s.Tty.WaitForScreen("focus unknown reports 0"), kNpos) << s.Tty.ScreenText();
  s.Tty.Type("\x1b[O");
  ASSERT_NE(s.Tty.WaitForScreen("focus out reports 1 key none."), kNpos) << s.Tty.ScreenText();
  s.Tty.Type("\x1b[");
  s.Tty.Type("I");
  ASSERT_NE(s.Tty.WaitForScreen("focus in reports 2 key none."), kNpos) << s.Tty.ScreenText();
  s.Tty.Type("k");
  const size_t at = s.Tty.WaitForScreen("focus in reports 2 key k.");
  ASSERT_NE(at, kNpos) << s.Tty.ScreenText();
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  const std::string leave = LeaveSequence(kFocusModes) + std::string(kRestoreTitle);
  ASSERT_NE(s.Tty.WaitFor(leave, at), kNpos);
  EXPECT_NE(leave.find("\x1b[?1004l"), kNpos);
  EXPECT_TRUE(EndsWith(s.Tty.Output(), leave));
}

// Without focus reports asked for, the mode stays off and a report that
// comes anyway is neither a key nor a focus change; a model whose messages
// cannot be made from a FocusMsg gets none either way.
TEST(RunTest, FocusReportsAreDroppedUnlessAskedFor) {
  {
    RunOnPty<FocusModel> s(Options{.HandleSignals = false});
    ASSERT_NE(s.Tty.WaitForScreen("focus unknown"), kNpos) << s.Tty.ScreenText();
    s.Tty.Type("\x1b[Ok");
    ASSERT_NE(s.Tty.WaitForScreen("focus unknown reports 0 key k."), kNpos) << s.Tty.ScreenText();
    s.Join();
    EXPECT_EQ(s.Tty.Output().find("\x1b[?1004"), kNpos);
  }
  {
    Session s(Options{.FocusReports = true, .HandleSignals = false});
    ASSERT_NE(s.Tty.WaitFor(EnterSequence(kFocusModes)), kNpos);
    ASSERT_NE(s.Tty.WaitForScreen("notes init."), kNpos) << s.Tty.ScreenText();
    s.Tty.Type("\x1b[Ik");
    ASSERT_NE(s.Tty.WaitForScreen("key k"), kNpos) << s.Tty.ScreenText();
    s.Join();
    ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
    // The size, the timer of Init, k and q: the report was no message.
    EXPECT_EQ(s.Model.Updates, 4);
  }
}

// A child program gets the terminal without focus reports; they are on
// again once the runtime takes the screen back.
TEST(RunTest, FocusReportsAreOffWhileAChildRuns) {
  Session s(Options{.FocusReports = true, .HandleSignals = false});
  size_t at = s.Tty.WaitFor(EnterSequence(kFocusModes));
  ASSERT_NE(at, kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("size 80x24"), kNpos);
  s.Tty.Type("x");
  const size_t child = s.Tty.WaitFor("child-was-here", at);
  ASSERT_NE(child, kNpos);
  const size_t left = s.Tty.Output().find(LeaveSequence(kFocusModes), at);
  ASSERT_NE(left, kNpos);
  EXPECT_LT(left, child);
  ASSERT_NE(s.Tty.WaitFor(EnterSequence(kFocusModes), child), kNpos);
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
}

// A notification is written in the protocol the options name, in order
// with what comes before and after it; with none, nothing is written.
TEST(RunTest, NotifyWritesTheProtocolAsked) {
  struct Case {
    NotifyProtocol Protocol;
    bool Tmux;
    std::string Want;  // empty: no notification at all
  };
  const std::vector<Case> cases = {
      {NotifyProtocol::None, false, ""},
      {NotifyProtocol::None, true, ""},
      {NotifyProtocol::Osc9, false, "\x1b]9;corvalith: api waits\a"},
      {NotifyProtocol::Osc9, true, "\x1bPtmux;\x1b\x1b]9;corvalith: api waits\a\x1b\\"},
      {NotifyProtocol::Osc777, false, "\x1b]777;notify;corvalith;api waits\a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.Want));
    RunOnPty<FocusModel> s(
        Options{.Notifications = c.Protocol, .NotifyThroughTmux = c.Tmux, .HandleSignals = false});
    ASSERT_NE(s.Tty.WaitForScreen("key none."), kNpos) << s.Tty.ScreenText();
    s.Tty.Type("n");
    // The key after it: once its frame shows, the notification was written.
    s.Tty.Type("k");
    const size_t at = s.Tty.WaitForScreen("key k.");
    ASSERT_NE(at, kNpos) << s.Tty.ScreenText();
    const std::string out = s.Tty.Output().substr(0, at);
    if (c.Want.empty()) {
      for (const char* osc : {"\x1b]9;", "\x1b]777;", "\x1b]99;", "\x1bPtmux;"})
        EXPECT_EQ(out.find(osc), kNpos) << osc;
    } else {
      EXPECT_EQ(Count(out, c.Want), 1u) << ::testing::PrintToString(out);
    }
    s.Join();
    ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  }
}

// Commands that block until released, counting how many run at once.
class CommandGate {
 public:
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    threads_.insert(std::this_thread::get_id());
    ++started_;
    most_ = std::max(most_, ++running_);
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --running_;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits until `n` commands have started (false if they never do).
  bool WaitStarted(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, corvalith::testing::kPatience, [&] { return started_ >= n; });
  }
  bool WaitIdle() {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, corvalith::testing::kPatience, [&] { return running_ == 0; });
  }
  int Started() {
    std::lock_guard<std::mutex> lock(mu_);
    return started_;
  }
  int Most() {
    std::lock_guard<std::mutex> lock(mu_);
    return most_;
  }
  // How many threads passed.
  size_t Threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_.size();
  }

 private:
  std::set<std::thread::id> threads_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int started_ = 0, running_ = 0, most_ = 0;
};

struct Passed {
  int Index;
};
using GateMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, Passed>;

// Starts `kCommands` commands that pass the gate, and quits on q or once
// all have answered. The last command holds what `last` points to, to see
// when it is gone. A key is shown.
class GateModel : public Model<GateMsg> {
 public:
  static constexpr int kCommands = 12;
  std::shared_ptr<CommandGate> Gate = std::make_shared<CommandGate>();
  std::weak_ptr<int> Last;
  int Answered = 0;
  std::string Key;

  Cmd<GateMsg> Init() override {
    auto held = std::make_shared<int>(0);
    Last = held;
    std::vector<Cmd<GateMsg>> cmds;
    for (int i = 0; i < kCommands; ++i) {
      cmds.push_back([gate = Gate, i, keep = i + 1 == kCommands ? held : nullptr] {
        gate->Pass();
        return Passed{i};
      });
    }
    return Cmd<GateMsg>::Batch(std::move(cmds));
  }
  Cmd<GateMsg> Update(const GateMsg& msg) override {
    if (std::holds_alternative<Passed>(msg) && ++Answered == kCommands) {
      return Cmd<GateMsg>::Quit();
    }
    if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      Key = k->Name;
      if (k->Name == "q") return Cmd<GateMsg>::Quit();
    }
    return {};
  }
  std::string View() override { return "answered " + std::to_string(Answered) + " key " + Key; }
};

// A model that counts the frames it composes. The keys s and t change
// nothing it shows and say so; t also sets a timer whose message changes
// nothing either. Every other key is shown. A test waits for the messages
// it handled.
class QuietModel : public Model<testing::DemoMsg> {
 public:
  std::atomic<int> Views{0};

  testing::DemoCmd Init() override { return {}; }
  testing::DemoCmd Update(const testing::DemoMsg& msg) override {
    testing::DemoCmd next;
    changed_ = true;
    if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      if (k->Name == "q") next = testing::DemoCmd::Quit();
      if (k->Name == "t") {
        next = testing::DemoCmd::Tick(std::chrono::milliseconds(1),
                                      [](auto) { return testing::Note{"quiet"}; });
      }
      changed_ = k->Name != "s" && k->Name != "t";
      if (changed_) key_ = k->Name;
    } else if (std::holds_alternative<testing::Note>(msg)) {
      changed_ = false;
    }
    std::lock_guard<std::mutex> lock(mu_);
    ++handled_;
    handledChanged_.notify_all();
    return next;
  }
  std::string View() override {
    ++Views;
    return "key " + key_;
  }
  bool ViewChanged() const override { return changed_; }

  // Waits until `n` messages were handled (false if they never are).
  bool WaitHandled(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return handledChanged_.wait_for(lock, corvalith::testing::kPatience,
                                    [&] { return handled_ >= n; });
  }
  int Handled() {
    std::lock_guard<std::mutex> lock(mu_);
    return handled_;
  }

 private:
  std::string key_ = "(none)";
  bool changed_ = true;
  std::mutex mu_;
  std::condition_variable handledChanged_;
  int handled_ = 0;
};

// A message whose Update changed nothing the model shows composes no frame;
// one whose Update did composes one. No frame cap, so that a frame owed is
// drawn before the next key is read.
TEST(RunTest, OnlyAChangedViewComposesAFrame) {
  RunOnPty<QuietModel> s(Options{.MaxFps = 0, .HandleSignals = false});
  ASSERT_NE(s.Tty.WaitForScreen("key (none)"), kNpos);
  const int views = s.Model.Views;
  int handled = s.Model.Handled();
  // t, then the timer's message, then s: three messages, no frame. Each is
  // handled before the next key is typed, so that each would have had a
  // frame of its own.
  s.Tty.Type("t");
  ASSERT_TRUE(s.Model.WaitHandled(handled += 2));
  s.Tty.Type("s");
  ASSERT_TRUE(s.Model.WaitHandled(++handled));
  s.Tty.Type("n");
  ASSERT_NE(s.Tty.WaitForScreen("key n"), kNpos);
  EXPECT_EQ(s.Model.Views, views + 1) << "one frame, for n";
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
}

TEST(RunTest, CommandsRunOnAFewWorkers) {
  RunOnPty<GateModel> s(Options{.HandleSignals = false});
  std::shared_ptr<CommandGate> gate = s.Model.Gate;
  ASSERT_TRUE(gate->WaitStarted(4));
  // A key that comes after every command was handed to the workers.
  s.Tty.Type("k");
  ASSERT_NE(s.Tty.WaitForScreen("key k"), kNpos);
  EXPECT_EQ(gate->Started(), 4);
  gate->Open();
  // The model quits once every command answered.
  ASSERT_NE(s.Tty.WaitFor(kLeave), kNpos);
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  EXPECT_EQ(s.Model.Answered, GateModel::kCommands);
  EXPECT_EQ(gate->Most(), 4);
  EXPECT_EQ(gate->Threads(), 4u) << "every command ran on one of four threads";
}

// Run returns at once while commands still run; commands that had not
// started never start.
TEST(RunTest, RunDoesNotWaitForCommands) {
  std::shared_ptr<CommandGate> gate;
  {
    RunOnPty<GateModel> s(Options{.HandleSignals = false});
    gate = s.Model.Gate;
    ASSERT_TRUE(gate->WaitStarted(4));
    // Four commands are still waiting at the gate, and stay there until it
    // opens: a Run that waited for them would never return.
    auto joined = std::async(std::launch::async, [&s] { s.Join(); });
    if (joined.wait_for(corvalith::testing::kPatience) != std::future_status::ready) {
      gate->Open();
      FAIL() << "Run waited for the commands";
    }
    ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
    EXPECT_EQ(s.Model.Answered, 0);
    EXPECT_TRUE(s.Model.Last.expired());  // the queued commands were dropped
  }
  gate->Open();
  ASSERT_TRUE(gate->WaitIdle());
  EXPECT_EQ(gate->Started(), 4);
}

TEST(RunTest, ResizeSendsSizeAndRepaintsFully) {
  Session s;  // with signal handling
  size_t at = s.Tty.WaitFor("size 80x24");
  ASSERT_NE(at, kNpos);
  s.Tty.Resize(100, 30);
  ::raise(SIGWINCH);  // this process has no controlling terminal to send it
  ASSERT_NE(s.Tty.WaitFor("size 100x30", at), kNpos);
  EXPECT_NE(s.Tty.Output().find("\x1b[2J", at), kNpos);
  s.Join();
  EXPECT_TRUE(s.Result.has_value());
}

TEST(RunTest, ResultsAfterRunReturnedAreDropped) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.Tty.WaitFor("size 80x24"), kNpos);
  s.Tty.Type("l");
  s.Join();
  ASSERT_TRUE(s.Result.has_value());
  const int updates = s.Model.Updates;
  // The command answers now, and is gone once its message was dropped.
  s.Model.Late->Open();
  ASSERT_TRUE(s.Model.Late->WaitReleased(corvalith::testing::kPatience));
  EXPECT_EQ(s.Model.Updates, updates);
  EXPECT_EQ(s.Model.Notes.find("late"), kNpos);
}

TEST(RunTest, OnlyOneRunAtATime) {
  Session s(Options{.HandleSignals = false});
  ASSERT_NE(s.Tty.WaitFor("size 80x24"), kNpos);
  DemoModel other;
  auto r = term::Run(other, Options{});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "run terminal program: another one is running");
}

TEST(RunTest, DescriptorsThatAreNotATerminal) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  DemoModel model;
  ASSERT_EQ(::write(in[1], "kq", 2), 2);
  auto r = term::Run(model, Options{.InputFd = in[0],
                                    .OutputFd = out[1],
                                    .FallbackWidth = 33,
                                    .FallbackHeight = 7,
                                    .HandleSignals = false});
  ASSERT_TRUE(r.has_value()) << r.error().Message();
  EXPECT_EQ(model.Size, "33x7");
  EXPECT_EQ(model.Last, "q");
  ::close(out[1]);
  std::string written;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;)
    written.append(buf, static_cast<size_t>(n));
  EXPECT_NE(written.find("size 33x7"), kNpos);
  EXPECT_TRUE(EndsWith(written, kLeave));

  // End of input is an I/O failure.
  ::close(in[1]);
  int sink = ::open("/dev/null", O_WRONLY);
  DemoModel again;
  r = term::Run(again, Options{.InputFd = in[0], .OutputFd = sink, .HandleSignals = false});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(), "read terminal: end of input");
  ::close(in[0]);
  ::close(out[0]);
  ::close(sink);
}

TEST(RunTest, OneDescriptorAloneIsRefused) {
  DemoModel model;
  auto r = term::Run(model, Options{.InputFd = 0});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Message(),
            "open terminal: both an input and an output descriptor are needed");
}

// --- The demo program in a process of its own. ---

class DemoTest : public ::testing::Test {
 protected:
  // Starts the demo and waits for its first frame; the output position.
  size_t Start(std::vector<std::string> argv = {TERM_DEMO}) {
    const size_t from = pty_.Output().size();
    pid_ = pty_.Spawn(argv);
    const size_t at = pty_.WaitFor("size 80x24", from);
    EXPECT_NE(at, kNpos) << ::testing::PrintToString(pty_.Output());
    return at;
  }
  int Wait() {
    const int status = testing::WaitChild(pid_);
    pid_ = -1;
    return status;
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      testing::WaitChild(pid_);
    }
  }
  // The terminal was handed back after `at`: leave sequence written and
  // termios restored.
  void ExpectRestored(size_t at) {
    EXPECT_NE(pty_.WaitFor(kLeave, at), kNpos)
        << ::testing::PrintToString(pty_.Output().substr(at));
    EXPECT_TRUE(pty_.Cooked());
  }

  Pty pty_{80, 24};
  pid_t pid_ = -1;
};

TEST_F(DemoTest, QuitRestoresTheTerminal) {
  size_t at = Start();
  ASSERT_NE(at, kNpos);
  EXPECT_FALSE(pty_.Cooked());
  pty_.Resize(100, 30);  // the kernel sends SIGWINCH
  ASSERT_NE(at = pty_.WaitFor("size 100x30", at), kNpos);
  pty_.Type("k");
  ASSERT_NE(at = pty_.WaitForScreen("key k"), kNpos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const size_t left = pty_.WaitFor(kLeave, at);
  ASSERT_NE(left, kNpos);
  EXPECT_NE(pty_.WaitFor("demo ended", left), kNpos);
  EXPECT_TRUE(pty_.Cooked());
}

TEST_F(DemoTest, UsesTheControllingTerminalWhenStdoutIsRedirected) {
  size_t at = Start({"/bin/sh", "-c", "exec \"$0\" >/dev/null", TERM_DEMO});
  ASSERT_NE(at, kNpos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored(at);
  EXPECT_EQ(pty_.Output().find("demo ended"), kNpos);
}

TEST_F(DemoTest, ShutdownSignalsRestoreAndKeepTheirStatus) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    SCOPED_TRACE(sig);
    const size_t at = Start();
    ASSERT_NE(at, kNpos);
    ::kill(pid_, sig);
    const int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectRestored(at);
  }
}

TEST_F(DemoTest, ReturnOnSignalHandsTheSignalBackToTheCaller) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    const size_t at = Start({TERM_DEMO, "return-on-signal"});
    ASSERT_NE(at, kNpos);
    ::kill(pid_, sig);
    const int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    ExpectRestored(at);
    EXPECT_NE(pty_.WaitFor("demo returned on signal " + std::to_string(sig), at), kNpos);
  }
}

TEST_F(DemoTest, InterruptsAreIgnoredWhileAChildRuns) {
  size_t at = Start();
  ASSERT_NE(at, kNpos);
  pty_.Type("i");
  ASSERT_NE(at = pty_.WaitForScreen("exit 4"), kNpos);
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(DemoTest, SuspendLeavesAndResumeReenters) {
  size_t at = Start();
  ASSERT_NE(at, kNpos);
  // The demo leads a session of its own, so its process group is orphaned
  // and the kernel discards the stop itself: it leaves, re-enters at once,
  // and re-enters again when the SIGCONT comes (unless that came before it
  // looked).
  ::kill(pid_, SIGTSTP);
  ASSERT_NE(at = pty_.WaitFor(kLeave, at), kNpos);
  ::kill(pid_, SIGCONT);
  ASSERT_NE(at = pty_.WaitFor(kEnter, at), kNpos);
  ASSERT_NE(at = pty_.WaitFor("size 80x24", at), kNpos);  // repainted in full
  EXPECT_FALSE(pty_.Cooked());
  // Re-entering throws away unread input, and the SIGCONT may re-enter once
  // more after this: type until the demo has quit.
  int status = -1;
  const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
  while (status == -1 && std::chrono::steady_clock::now() < deadline) {
    pty_.Type("q");
    status = testing::WaitChild(pid_, 200, false);
  }
  if (status != -1) pid_ = -1;
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ExpectRestored(at);
}

// Focus reports are switched off on a crash too.
TEST_F(DemoTest, CrashSwitchesFocusReportsOff) {
  size_t at = Start({TERM_DEMO, "focus-reports"});
  ASSERT_NE(at, kNpos);
  EXPECT_NE(pty_.Output().find(EnterSequence(kFocusModes)), kNpos);
  pty_.Type("!");
  ASSERT_NE(Wait(), -1);
  EXPECT_NE(pty_.WaitFor(LeaveSequence(kFocusModes) + std::string(kRestoreTitle), at), kNpos)
      << ::testing::PrintToString(pty_.Output().substr(at));
  EXPECT_TRUE(pty_.Cooked());
}

TEST_F(DemoTest, CrashesAndExitPathsRestore) {
  for (const char* key : {"!", "e", "s"}) {
    SCOPED_TRACE(key);
    size_t at = Start();
    ASSERT_NE(at, kNpos);
    // With a title set: the user's title comes back too.
    pty_.Type("w");
    ASSERT_NE(at = pty_.WaitFor(TitleSequence(DemoModel::kTitle), at), kNpos);
    pty_.Type(key);
    const int status = Wait();
    ASSERT_NE(status, -1);
    if (std::string(key) == "s") {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 7);
    } else {
      EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ExpectRestored(at);
  }
}

}  // namespace
}  // namespace corvalith::term
