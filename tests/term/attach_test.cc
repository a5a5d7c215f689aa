// Tests of attaching: the runtime hands the terminal to a program and takes
// it back, with the runtime in this process on a Pty and with the demo
// program in a process of its own (the kernel's resizes and keyboard
// signals, shutdown signals, a program that stops itself, the monitor
// itself running inside tmux). The tmux tests use a private tmux server,
// whose clients detach on tmux's own prefix key and d: which key detaches
// is the tmux adapter's business.
#include "term/attach.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "demo_model.h"
#include "pty.h"
#include "support/tmux_server.h"
#include "term/terminal.h"

namespace corvalith::term {
namespace {

using corvalith::testing::TmuxServer;
using testing::DemoModel;
using testing::Pty;
constexpr size_t kNpos = std::string::npos;

const std::string kEnter = EnterSequence(ScreenModes{});
const std::string kLeave = LeaveSequence(ScreenModes{});

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// --- What is kept and written around the program. ---

TEST(LastLineOfTest, TheLastLineTheScreenShowed) {
  struct Case {
    std::string Output;
    std::string Line;
  };
  const std::vector<Case> cases = {
      {"can't find session: qel_x\r\n", "can't find session: qel_x"},
      {"no sessions\n", "no sessions"},
      {"", ""},
      {"\r\n \t \r\n", ""},
      {"\x1b[?1049l\x1b[H\x1b[2J", ""},
      {"\x1b[?1049l\x1b[H\x1b[2J\r\n[server exited]\r\n", "[server exited]"},
      {"first\r\nsecond\r\n\r\n   \r\n", "second"},
      {"  padded\t \n", "padded"},
      {"no line feed at the end", "no line feed at the end"},
      {"over\rwritten", "written"},
      {"\x1b]2;a title\x07shown", "shown"},
      {"\x1b[31mred\x1b[0m and plain", "red and plain"},
      {"cut \x1b[", "cut"},
      {"bad \xff byte \abell", "bad  byte bell"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LastLineOf(c.Output), c.Line) << ::testing::PrintToString(c.Output);
  }
}

TEST(AttachResetSequenceTest, SwitchesOffWhatAProgramMayLeaveOn) {
  const std::string& reset = AttachResetSequence();
  for (const char* mode :
       {"\x1b[?1049l", "\x1b[?1000l", "\x1b[?1002l", "\x1b[?1003l", "\x1b[?1006l", "\x1b[?1004l",
        "\x1b[?2004l", "\x1b[?1l", "\x1b[r", "\x1b[?25h", "\x1b[0m", "\x1b[>4m"}) {
    EXPECT_NE(reset.find(mode), kNpos) << ::testing::PrintToString(mode);
  }
}

// --- Attach with the runtime in this process. ---

// The demo model, whose p key attaches too: the note says the status and
// the program's last line, "program exit 1 [no sessions]".
class AttachModel : public DemoModel {
 public:
  testing::DemoCmd Update(const testing::DemoMsg& msg) override {
    const auto* key = std::get_if<KeyMsg>(&msg);
    if (key == nullptr || key->Name != "p") return DemoModel::Update(msg);
    return testing::DemoCmd::Attach(
        AttachArgv,
        [](AttachEnd end) {
          return testing::Note{
              end.Status
                  ? "program exit " + std::to_string(*end.Status) + " [" + end.LastLine + "]"
                  : "program error " + end.Status.error().Message() + " [" + end.LastLine + "]"};
        },
        Attach);
  }
};

// The demo model run on a Pty in a thread of this process. Its terminal is
// not the controlling terminal of this process, so neither the keyboard's
// signals nor resizes reach an attached program; the demo in a process of
// its own (below) tests those.
class Session {
 public:
  explicit Session(std::vector<std::string> attachArgv, Options options = {}) {
    Model.AttachArgv = std::move(attachArgv);
    options.InputFd = Tty.Slave();
    options.OutputFd = Tty.Slave();
    thread_ = std::thread([this, options] {
      Result = Run(Model, options);
      ended_ = true;
    });
  }
  ~Session() { Join(); }

  // Waits until the model has started: its first frame is drawn and the
  // note of its first timer is in, which would otherwise come after
  // whatever the test starts next. The output's length then.
  size_t Started() const { return Tty.WaitForScreen("notes init."); }

  // Quits (once an attached program has ended) and waits for Run to
  // return.
  void Join() {
    if (!thread_.joinable()) return;
    // Input typed while a program has the terminal is the program's, or
    // dropped after it: q is typed again until the runtime has ended.
    const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      Tty.Type("q");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    thread_.join();
  }

  Pty Tty{80, 24};
  AttachModel Model;
  Expected<void> Result;

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// The clients attached to a session of the private server.
std::string Clients(const TmuxServer& server, const std::string& session) {
  return server.Tmux({"list-clients", "-t", session, "-F", "#{client_tty}"});
}

// tmux's own way to detach: the prefix key, then d.
const std::string kPrefixDetach = "\x02" "d";

class TmuxAttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bool ok = false;
    server_.Tmux({"new-session", "-d", "-s", "qel_x", "-x", "80", "-y", "24", "cat"}, &ok);
    ASSERT_TRUE(ok);
  }
  bool Attached() {
    return corvalith::testing::WaitFor([&] { return !Clients(server_, "qel_x").empty(); });
  }
  bool Detached() {
    return corvalith::testing::WaitFor([&] { return Clients(server_, "qel_x").empty(); });
  }
  bool PaneShows(const std::string& session, const std::string& text) {
    return corvalith::testing::WaitFor(
        [&] { return server_.Capture(session).find(text) != kNpos; });
  }

  TmuxServer server_;
  const std::vector<std::string> attach_ = {"tmux", "attach-session", "-t", "=qel_x:"};
};

// A tmux client that cannot attach says why on its standard error and
// ends: the done of an Attach gets its words.
TEST_F(TmuxAttachTest, AFailedAttachSaysWhyInTmuxsWords) {
  Session s({"tmux", "attach-session", "-t", "=qel_gone:"}, Options{.HandleSignals = false});
  ASSERT_NE(s.Started(), kNpos);
  s.Tty.Type("p");
  EXPECT_NE(s.Tty.WaitForScreen("program exit 1 [can't find session: qel_gone]."), kNpos)
      << s.Tty.ScreenText();
  s.Join();
  EXPECT_TRUE(server_.HasSession("qel_x"));
}

TEST_F(TmuxAttachTest, TheClientHasTheTerminalUntilItDetaches) {
  Session s(attach_, Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  // (Attaching from inside tmux, with TMUX set, is tested with the demo in
  // a pane: changing this process's environment while the runtime's thread
  // reads it would be a data race.)
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor(kLeave, at), kNpos);
  ASSERT_NE(s.Tty.WaitFor("\x1b[?1049h", at), kNpos) << s.Tty.Output().substr(at);
  ASSERT_TRUE(Attached()) << s.Tty.Output().substr(at);

  s.Tty.Type("hello-from-outside\r");
  ASSERT_NE(at = s.Tty.WaitFor("hello-from-outside", at), kNpos);  // drawn by the client
  ASSERT_TRUE(PaneShows("qel_x", "hello-from-outside"));

  s.Tty.Type(kPrefixDetach);
  ASSERT_NE(at = s.Tty.WaitFor("[detached (from session qel_x)]", at), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor(AttachResetSequence(), at), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor(kEnter, at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0."), kNpos);
  EXPECT_TRUE(Detached());
  EXPECT_TRUE(server_.HasSession("qel_x"));
  // The runtime reads the keyboard again.
  s.Tty.Type("k");
  ASSERT_NE(s.Tty.WaitForScreen("key k"), kNpos);

  // Attaching a second time works the same way. Keys are typed once the
  // client reads them: tmux sets the terminal up after it counts as attached.
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor("\x1b[?1049h", at), kNpos) << s.Tty.Output().substr(at);
  ASSERT_TRUE(Attached());
  s.Tty.Type("second-visit\r");
  ASSERT_NE(at = s.Tty.WaitFor("second-visit", at), kNpos);
  s.Tty.Type(kPrefixDetach);
  ASSERT_TRUE(Detached());
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0,attach exit 0."), kNpos);
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  EXPECT_EQ(s.Model.Notes, "init,attach exit 0,attach exit 0");
  EXPECT_TRUE(server_.HasSession("qel_x"));
  EXPECT_TRUE(s.Tty.Cooked());
}

// The program reads the terminal itself, in the modes it found: cooked,
// as the runtime left it.
TEST(AttachTest, TheProgramReadsTheTerminalItself) {
  Session s({"sh", "-c",
             "test -t 0 && test -t 1 && ! test -t 2 && printf 'on-the-terminal '; "
             "printf ready; read line; printf '<%s>' \"$line\"; exit 6"},
            Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor("on-the-terminal ready", at), kNpos) << s.Tty.Output();
  s.Tty.Type("typed\r");
  ASSERT_NE(at = s.Tty.WaitFor("<typed>", at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 6."), kNpos);
}

TEST(AttachTest, AProgramThatEndsByItselfReturnsItsStatus) {
  ScopedEnv tmux("TMUX", "/tmp/not-a-socket,1,0");
  ScopedEnv probe("CORVALITH_PROBE", "kept");
  Session s({"sh", "-c",
             "printf 'inner tmux=[%s] probe=[%s]' \"${TMUX-unset}\" \"${CORVALITH_PROBE-unset}\";"
             " exit 5"},
            Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("a");
  const size_t inner = s.Tty.WaitFor("inner tmux=[unset] probe=[kept]", at);
  ASSERT_NE(inner, kNpos) << s.Tty.Output().substr(at);
  // Torn down before, set up again and repainted fully after.
  const std::string out = s.Tty.Output();
  const size_t left = out.find(kLeave, at);
  ASSERT_NE(left, kNpos);
  EXPECT_LT(left, inner);
  ASSERT_NE(at = s.Tty.WaitFor(AttachResetSequence(), inner), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor(kEnter, at), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor("size 80x24", at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 5."), kNpos);
  s.Join();
  EXPECT_TRUE(s.Tty.Cooked());
}

// An Attach's done learns the program's status and the last line it wrote
// on its standard error; nothing of what it showed on the terminal.
TEST(AttachTest, TheLastLineOfTheProgramsErrorsComesWithItsStatus) {
  struct Case {
    std::vector<std::string> Argv;
    std::string Note;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c",
        "printf 'starting\\n\\033[1mno such thing\\033[0m\\r\\n' >&2; printf 'shown\\n'; exit 2"},
       "program exit 2 [no such thing]"},
      {{"sh", "-c", "printf 'all well\\n'"}, "program exit 0 []"},
      {{"sh", "-c", "printf 'said\\n' >&2; kill -TERM $$"}, "program exit 143 [said]"},
      {{"/nonexistent/program"},
       "program error run /nonexistent/program: No such file or directory []"},
      {{"/"}, "program error run /: Permission denied []"},
      {{}, "program error run program: no program given []"},
  };
  for (const auto& c : cases) {
    Session s(c.Argv, Options{.HandleSignals = false});
    ASSERT_NE(s.Started(), kNpos);
    s.Tty.Type("p");
    EXPECT_NE(s.Tty.WaitForScreen(c.Note + "."), kNpos) << s.Tty.ScreenText();
    s.Join();
    ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  }
}

TEST(AttachTest, BackgroundResultsWaitAndArriveAfterwards) {
  Session s({"sh", "-c", "printf ready; read line; printf slept"}, Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("l");  // a command that answers when let, which is while attached
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor("ready", at), kNpos);
  s.Model.Late->Open();
  // Its message has been handed on once the command is gone.
  ASSERT_TRUE(s.Model.Late->WaitReleased(corvalith::testing::kPatience));
  s.Tty.Type("go\r");
  ASSERT_NE(at = s.Tty.WaitFor("slept", at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0,late."), kNpos) << s.Tty.Output().substr(at);
}

// --- The demo program in a process of its own. ---

class DemoAttachTest : public TmuxAttachTest {
 protected:
  // Starts the demo, whose a key attaches to `argv`.
  size_t Start(const std::vector<std::string>& argv) {
    std::vector<std::string> demo = {TERM_DEMO, "attach"};
    demo.insert(demo.end(), argv.begin(), argv.end());
    const size_t from = pty_.Output().size();
    pid_ = pty_.Spawn(demo);
    // Its first frame, and the note of its first timer, which would
    // otherwise come after what the test starts next.
    const size_t at = pty_.WaitFor("size 80x24", from);
    EXPECT_NE(at, kNpos) << ::testing::PrintToString(pty_.Output());
    EXPECT_NE(pty_.WaitForScreen("notes init."), kNpos) << pty_.ScreenText();
    return at;
  }
  size_t Start() { return Start(attach_); }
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
  std::string WindowWidth() {
    std::string w = server_.Tmux({"display-message", "-p", "-t", "qel_x", "#{window_width}"});
    while (!w.empty() && w.back() == '\n') w.pop_back();
    return w;
  }

  Pty pty_{80, 24};
  pid_t pid_ = -1;
};

TEST_F(DemoAttachTest, ResizingTheTerminalResizesTheSession) {
  size_t at = Start();
  ASSERT_NE(at, kNpos);
  pty_.Type("a");
  ASSERT_TRUE(Attached());
  ASSERT_TRUE(corvalith::testing::WaitFor([&] { return WindowWidth() == "80"; })) << WindowWidth();
  pty_.Resize(100, 30);  // the kernel sends SIGWINCH to the foreground group
  EXPECT_TRUE(corvalith::testing::WaitFor([&] { return WindowWidth() == "100"; })) << WindowWidth();
  pty_.Type(kPrefixDetach);
  ASSERT_NE(at = pty_.WaitForScreen("attach exit 0."), kNpos);
  EXPECT_NE(pty_.Output().find("size 100x30"), kNpos);
  EXPECT_TRUE(Detached());
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(pty_.Cooked());
  EXPECT_TRUE(server_.HasSession("qel_x"));
}

// The keyboard's signals are the program's: Ctrl+C ends a program that
// reads the terminal in cooked mode, and the runtime ignores SIGINT and
// SIGQUIT meanwhile, also sent to it directly.
TEST_F(DemoAttachTest, InterruptsAreTheProgramsWhileItRuns) {
  ASSERT_NE(Start({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; printf ready; exec cat"}),
            kNpos);
  pty_.Type("a");
  ASSERT_NE(pty_.WaitFor("ready"), kNpos);
  pty_.Type("\x03");
  ASSERT_NE(pty_.WaitForScreen("attach exit 130."), kNpos) << pty_.ScreenText();
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A program that stops itself stops the runtime's job with it; where no
// shell does job control (the demo leads a session of its own), the stop
// does not happen, and the program is continued at once instead of being
// left stopped with the terminal.
TEST_F(DemoAttachTest, AProgramThatStopsItselfIsNotLeftStopped) {
  ASSERT_NE(Start({"sh", "-c", "kill -STOP $$; printf 'went on'; exit 4"}), kNpos);
  pty_.Type("a");
  ASSERT_NE(pty_.WaitFor("went on"), kNpos);
  ASSERT_NE(pty_.WaitForScreen("attach exit 4."), kNpos) << pty_.ScreenText();
  pty_.Type("q");
  const int status = Wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
}

TEST_F(DemoAttachTest, ShutdownSignalWhileAttachedDetachesAndRestores) {
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    size_t at = Start();
    ASSERT_NE(at, kNpos);
    pty_.Type("a");
    ASSERT_TRUE(Attached());
    at = pty_.Output().size();
    // SIGINT first: ignored while the client has the terminal.
    ::kill(pid_, SIGINT);
    ::kill(pid_, sig);
    const int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(pty_.WaitFor(AttachResetSequence(), at), kNpos);
    EXPECT_TRUE(pty_.Cooked());
    EXPECT_TRUE(Detached());
    EXPECT_TRUE(server_.HasSession("qel_x"));
  }
}

TEST_F(DemoAttachTest, WorksWhenTheMonitorRunsInsideTmux) {
  // The demo runs in a pane of the same private server, with TMUX set by
  // tmux, and attaches a nested client to the other session.
  const std::string keys = server_.Tmux({"list-keys"});
  const std::string options = server_.Tmux({"show-options", "-g"});
  std::vector<std::string> args = {"new-session", "-d", "-s", "outer",   "-x",
                                   "80",          "-y", "24", TERM_DEMO, "attach"};
  args.insert(args.end(), attach_.begin(), attach_.end());
  bool ok = false;
  server_.Tmux(args, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(PaneShows("outer", "notes init."));
  server_.Tmux({"send-keys", "-t", "outer", "a"});
  ASSERT_TRUE(Attached());
  ASSERT_TRUE(PaneShows("outer", "[qel_x]"));  // the nested client's status line
  server_.Tmux({"send-keys", "-t", "outer", "-l", "typed-inside"});
  server_.Tmux({"send-keys", "-t", "outer", "Enter"});
  ASSERT_TRUE(PaneShows("qel_x", "typed-inside"));
  // The keys go to the outer pane, where the nested client reads them.
  server_.Tmux({"send-keys", "-t", "outer", "C-b", "d"});
  ASSERT_TRUE(PaneShows("outer", "attach exit 0."));
  EXPECT_TRUE(Detached());
  EXPECT_TRUE(server_.HasSession("qel_x"));
  // The server's key bindings and options are as they were.
  EXPECT_EQ(server_.Tmux({"list-keys"}), keys);
  EXPECT_EQ(server_.Tmux({"show-options", "-g"}), options);
}

}  // namespace
}  // namespace corvalith::term
