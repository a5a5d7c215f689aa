// Tests of attaching: the detach key scanner, programs on a pseudo-terminal
// of their own, and Attach end to end, with the runtime in this
// process on a Pty and with the demo program in a process of its own
// (kernel resizes, signals, the monitor itself running inside tmux). The
// tmux tests use a private tmux server.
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
#include "term/pty.h"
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

// --- The detach key. ---

TEST(DetachKeyScannerTest, FindsTheKeyInEveryForm) {
  struct Case {
    std::string Bytes;
    size_t At;
  };
  const std::vector<Case> cases = {
      {"\x11", 0},
      {"abc\x11zz", 3},
      {"", kNpos},
      {"q", kNpos},
      {"\x1b[113;5u", 0},  // CSI u
      {"ab\x1b[113;5u", 2},
      {"\x1b[113;69u", 0},       // with Caps Lock
      {"\x1b[113;133u", 0},      // with Num Lock
      {"\x1b[113;5:1u", 0},      // press event
      {"\x1b[113;5:2u", 0},      // repeat event
      {"\x1b[113;5:3u", kNpos},  // release event
      {"\x1b[113:81;5u", 0},     // with an alternate key
      {"\x1b[113;5;17u", 0},     // with its text
      {"\x1b[27;5;113~", 0},     // xterm modifyOtherKeys
      {"x\x1b[27;5;113~", 1},
      {"\x1b[113;6u", kNpos},  // Ctrl+Shift+Q
      {"\x1b[113;7u", kNpos},  // Ctrl+Alt+Q
      {"\x1b[113;1u", kNpos},  // no Ctrl
      {"\x1b[113u", kNpos},    // no modifiers at all
      {"\x1b[112;5u", kNpos},  // Ctrl+P
      {"\x1b[27;5;112~", kNpos},
      {"\x1b[27;6;113~", kNpos},
      {"\x1b[113;5", kNpos},           // cut off
      {"\x1b[1;5A", kNpos},            // Ctrl+Up
      {"\x1b[113;5~", kNpos},          // not a key report of this shape
      {"\x1b[9999999;5u", kNpos},      // number too long
      {"\x1b[1;2;3;4;5;113u", kNpos},  // too many fields
      {"\x1b\x1b[113;5u", 1},
      {"\x1b[<0;5;3M\x11", 9},  // after a mouse report
  };
  const DetachKeyScanner scanner(0x11);
  for (const auto& c : cases) {
    EXPECT_EQ(scanner.Find(c.Bytes), c.At) << ::testing::PrintToString(c.Bytes);
  }
}

TEST(DetachKeyScannerTest, OtherKeysAndNone) {
  const DetachKeyScanner ctrlBracket(0x1d);  // Ctrl+]
  EXPECT_EQ(ctrlBracket.Find("a\x1d"), 1u);
  EXPECT_EQ(ctrlBracket.Find("\x1b[93;5u"), 0u);
  EXPECT_EQ(ctrlBracket.Find("\x11"), kNpos);
  const DetachKeyScanner none(0);
  EXPECT_EQ(none.Find(std::string("\x11\0", 2)), kNpos);
  EXPECT_EQ(none.Find("\x1b[113;5u"), kNpos);
  const DetachKeyScanner esc(0x1b);  // no extended form: only the byte
  EXPECT_EQ(esc.Find("a\x1b[113;5u"), 1u);
}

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

// --- Programs on a pseudo-terminal of their own. ---

// Everything the program writes until its terminal side closes.
std::string ReadAll(PtyProcess& p, int timeoutMs = corvalith::testing::kPatienceMs) {
  std::string out;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::vector<FdWatch> fds(1);
    fds[0].Fd = p.Master();
    fds[0].Read = true;
    if (!WaitForFds(fds, std::chrono::milliseconds(100))) break;
    if (!fds[0].Readable) continue;
    auto r = p.Read(buf, sizeof buf);
    if (!r) break;
    out.append(buf, r->N);
    if (r->Eof) break;
  }
  return out;
}

// Reads until the output contains `needle`; whether it did in time.
bool ReadUntil(PtyProcess& p, std::string& out, const std::string& needle) {
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
  while (out.find(needle) == kNpos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::vector<FdWatch> fds(1);
    fds[0].Fd = p.Master();
    fds[0].Read = true;
    if (!WaitForFds(fds, std::chrono::milliseconds(100))) return false;
    if (!fds[0].Readable) continue;
    auto r = p.Read(buf, sizeof buf);
    if (!r || r->Eof) return false;
    out.append(buf, r->N);
  }
  return true;
}

TEST(PtyProcessTest, RunsOnItsOwnTerminalWithoutTheUnsetVariables) {
  ScopedEnv tmux("TMUX", "/tmp/not-a-socket,1,0");
  ScopedEnv probe("CORVALITH_PROBE", "kept");
  auto p = PtyProcess::Start(
      {"sh", "-c",
       "test -t 0 && test -t 1 && test -t 2 && printf 'tty ' ; stty size; "
       "printf '[%s][%s]' \"${TMUX-unset}\" \"${CORVALITH_PROBE-unset}\"; exit 3"},
      {"TMUX"}, 81, 23);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  const std::string out = ReadAll(**p);
  EXPECT_NE(out.find("tty 23 81"), kNpos) << out;
  EXPECT_NE(out.find("[unset][kept]"), kNpos) << out;
  EXPECT_EQ((*p)->End(std::chrono::milliseconds(1000)), 3);
  EXPECT_EQ((*p)->Master(), -1);
}

TEST(PtyProcessTest, ProgramsThatCannotRun) {
  struct Case {
    std::vector<std::string> Argv;
    std::string Message;
  };
  const std::vector<Case> cases = {
      {{"/nonexistent/program"}, "run /nonexistent/program: No such file or directory"},
      {{"corvalith-no-such-program"}, "run corvalith-no-such-program: No such file or directory"},
      {{"/"}, "run /: Permission denied"},
      {{}, "run program: no program given"},
  };
  for (const auto& c : cases) {
    auto p = PtyProcess::Start(c.Argv, {}, 80, 24);
    ASSERT_FALSE(p.has_value()) << c.Message;
    EXPECT_EQ(p.error().Message(), c.Message);
  }
}

TEST(PtyProcessTest, ResizeReachesTheProgram) {
  auto p = PtyProcess::Start(
      {"sh", "-c", "trap 'stty size' WINCH; printf ready; while :; do sleep 0.05; done"}, {}, 80,
      24);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  std::string out;
  ASSERT_TRUE(ReadUntil(**p, out, "ready"));
  ASSERT_TRUE((*p)->Resize(100, 30).has_value());
  EXPECT_TRUE(ReadUntil(**p, out, "30 100")) << out;
}

TEST(PtyProcessTest, EndHangsUpThenEscalates) {
  // A program that ends on the hang-up.
  auto cat = PtyProcess::Start({"cat"}, {}, 80, 24);
  ASSERT_TRUE(cat.has_value()) << cat.error().Message();
  EXPECT_FALSE((*cat)->Poll().has_value());
  const int status = (*cat)->End(std::chrono::milliseconds(5000));
  EXPECT_NE(status, 128 + SIGTERM);
  EXPECT_NE(status, 128 + SIGKILL);

  // One that ignores SIGHUP and SIGTERM is killed.
  auto stubborn = PtyProcess::Start(
      {"sh", "-c", "trap '' HUP TERM; printf ready; while :; do sleep 0.05; done"}, {}, 80, 24);
  ASSERT_TRUE(stubborn.has_value()) << stubborn.error().Message();
  std::string out;
  ASSERT_TRUE(ReadUntil(**stubborn, out, "ready"));
  EXPECT_EQ((*stubborn)->End(std::chrono::milliseconds(50)), 128 + SIGKILL);
  EXPECT_EQ((*stubborn)->End(std::chrono::milliseconds(50)), 128 + SIGKILL);  // reaped once
}

TEST(PtyProcessTest, TypedBytesReachTheProgram) {
  auto p = PtyProcess::Start({"sh", "-c", "stty raw -echo; printf ready; head -c 3 | od -An -tx1"},
                             {}, 80, 24);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  std::string out;
  ASSERT_TRUE(ReadUntil(**p, out, "ready"));
  auto n = (*p)->Write("a\x03\x11");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3u);
  out += ReadAll(**p);
  EXPECT_NE(out.find("61 03 11"), kNpos) << out;
  EXPECT_EQ((*p)->End(std::chrono::milliseconds(1000)), 0);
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

// The demo model run on a Pty in a thread of this process.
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

  // Detaches and quits (if still running) and waits for Run to return.
  void Join() {
    if (!thread_.joinable()) return;
    // Input after the detach key is dropped: the q of a round that
    // detached is typed again in the next, until the runtime has ended.
    const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
    while (!ended_ && std::chrono::steady_clock::now() < deadline) {
      Tty.Type("\x11q");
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

// A tmux client that cannot attach says why on its terminal and ends: the
// done of an Attach gets its words.
TEST_F(TmuxAttachTest, AFailedAttachSaysWhyInTmuxsWords) {
  Session s({"tmux", "attach-session", "-t", "=qel_gone:"}, Options{.HandleSignals = false});
  ASSERT_NE(s.Started(), kNpos);
  s.Tty.Type("p");
  EXPECT_NE(s.Tty.WaitForScreen("program exit 1 [can't find session: qel_gone]."), kNpos)
      << s.Tty.ScreenText();
  s.Join();
  EXPECT_TRUE(server_.HasSession("qel_x"));
}

TEST_F(TmuxAttachTest, ShowsTheSessionPassesKeysAndDetachesOnCtrlQ) {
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
  EXPECT_FALSE(s.Tty.Cooked());  // raw mode stays on while attached

  s.Tty.Type("hello-from-outside\r");
  ASSERT_NE(at = s.Tty.WaitFor("hello-from-outside", at), kNpos);  // drawn by the client
  ASSERT_TRUE(PaneShows("qel_x", "hello-from-outside"));

  s.Tty.Type("\x11");
  ASSERT_NE(at = s.Tty.WaitFor(AttachResetSequence(), at), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor(kEnter, at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0."), kNpos);
  EXPECT_TRUE(Detached());
  EXPECT_TRUE(server_.HasSession("qel_x"));
  // Ctrl+Q was not passed on, and the runtime reads the keyboard again.
  s.Tty.Type("k");
  ASSERT_NE(s.Tty.WaitForScreen("key k"), kNpos);

  // Attaching a second time works the same way.
  s.Tty.Type("a");
  ASSERT_TRUE(Attached());
  s.Tty.Type("\x1b[113;5u");
  ASSERT_TRUE(Detached());
  s.Join();
  ASSERT_TRUE(s.Result.has_value()) << s.Result.error().Message();
  EXPECT_EQ(s.Model.Notes, "init,attach exit 0,attach exit 0");
  EXPECT_TRUE(server_.HasSession("qel_x"));
  EXPECT_TRUE(s.Tty.Cooked());
}

TEST(AttachTest, DetachKeyIsNotForwardedAndOtherBytesAre) {
  // Prints every byte it reads in hex, "<78>" for x.
  Session s({"sh", "-c",
             "stty raw -echo; printf ready; while :; do "
             "c=$(dd bs=1 count=1 2>/dev/null | od -An -tx1 | tr -d ' \\n'); "
             "[ -z \"$c\" ] && exit 9; printf '<%s>' \"$c\"; done"},
            Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor("ready", at), kNpos);
  for (const auto& [typed, shown] : std::vector<std::pair<std::string, std::string>>{
           {"x", "<78>"}, {"\x03", "<03>"}, {"\x1a", "<1a>"}, {"\x1b", "<1b>"}, {"\r", "<0d>"}}) {
    s.Tty.Type(typed);
    ASSERT_NE(at = s.Tty.WaitFor(shown, at), kNpos) << ::testing::PrintToString(typed);
  }
  s.Tty.Type("\x11");
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0."), kNpos);
  EXPECT_EQ(s.Tty.Output().find("<11>"), kNpos);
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
  ASSERT_NE(at = s.Tty.WaitFor(kEnter, inner), kNpos);
  ASSERT_NE(at = s.Tty.WaitFor("size 80x24", at), kNpos);
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 5."), kNpos);
  s.Join();
  EXPECT_TRUE(s.Tty.Cooked());
}

TEST(AttachTest, AProgramThatCannotRunReportsWhy) {
  Session s({"/nonexistent/program"}, Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("a");
  ASSERT_NE(
      s.Tty.WaitForScreen("attach error run /nonexistent/program: No such file or directory."),
      kNpos);
  s.Join();
  ASSERT_TRUE(s.Result.has_value());
}

// An Attach's done learns what the program said last when it ended by
// itself; nothing when the user detached or it could not run.
TEST(AttachTest, AProgramsLastLineComesWithItsStatus) {
  struct Case {
    std::vector<std::string> Argv;
    std::string Keys;  // typed once the program runs; "" for none
    std::string Note;
  };
  const std::vector<Case> cases = {
      {{"sh", "-c", "printf 'starting\\r\\n\\033[1mno such thing\\033[0m\\r\\n'; exit 2"},
       "",
       "program exit 2 [no such thing]"},
      {{"sh", "-c", "printf 'all well\\n'"}, "", "program exit 0 [all well]"},
      {{"sh", "-c", "printf 'ready\\n'; exec cat"}, "\x11", "program exit 0 []"},
      {{"/nonexistent/program"},
       "",
       "program error run /nonexistent/program: No such file or directory []"},
  };
  for (const auto& c : cases) {
    Session s(c.Argv, Options{.HandleSignals = false});
    size_t at = s.Started();
    ASSERT_NE(at, kNpos);
    s.Tty.Type("p");
    if (!c.Keys.empty()) {
      ASSERT_NE(s.Tty.WaitFor("ready", at), kNpos);
      s.Tty.Type(c.Keys);
    }
    EXPECT_NE(s.Tty.WaitForScreen(c.Note + "."), kNpos) << s.Tty.ScreenText();
    s.Join();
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

TEST(AttachTest, ResizeWhileAttachedWithoutSignalHandlers) {
  Session s({"sh", "-c", "trap 'stty size' WINCH; printf ready; while :; do sleep 0.05; done"},
            Options{.HandleSignals = false});
  size_t at = s.Started();
  ASSERT_NE(at, kNpos);
  s.Tty.Type("a");
  ASSERT_NE(at = s.Tty.WaitFor("ready", at), kNpos);
  s.Tty.Resize(100, 30);
  ASSERT_NE(at = s.Tty.WaitFor("30 100", at), kNpos);
  s.Tty.Type("\x11");
  ASSERT_NE(s.Tty.WaitForScreen("attach exit 0."), kNpos);
  EXPECT_NE(s.Tty.Output().find("size 100x30"), kNpos);
}

// --- The demo program in a process of its own. ---

class DemoAttachTest : public TmuxAttachTest {
 protected:
  size_t Start() {
    std::vector<std::string> argv = {TERM_DEMO, "attach"};
    argv.insert(argv.end(), attach_.begin(), attach_.end());
    const size_t from = pty_.Output().size();
    pid_ = pty_.Spawn(argv);
    // Its first frame, and the note of its first timer, which would
    // otherwise come after what the test starts next.
    const size_t at = pty_.WaitFor("size 80x24", from);
    EXPECT_NE(at, kNpos) << ::testing::PrintToString(pty_.Output());
    EXPECT_NE(pty_.WaitForScreen("notes init."), kNpos) << pty_.ScreenText();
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
  pty_.Resize(100, 30);  // the kernel sends the demo SIGWINCH
  EXPECT_TRUE(corvalith::testing::WaitFor([&] { return WindowWidth() == "100"; })) << WindowWidth();
  pty_.Type("\x11");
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

TEST_F(DemoAttachTest, ShutdownSignalWhileAttachedDetachesAndRestores) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    size_t at = Start();
    ASSERT_NE(at, kNpos);
    pty_.Type("a");
    ASSERT_TRUE(Attached());
    at = pty_.Output().size();
    ::kill(pid_, sig);
    const int status = Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_NE(pty_.WaitFor(AttachResetSequence() + kLeave, at), kNpos);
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
  server_.Tmux({"send-keys", "-t", "outer", "C-q"});
  ASSERT_TRUE(PaneShows("outer", "attach exit 0."));
  EXPECT_TRUE(Detached());
  EXPECT_TRUE(server_.HasSession("qel_x"));
  // The server's key bindings and options are as they were.
  EXPECT_EQ(server_.Tmux({"list-keys"}), keys);
  EXPECT_EQ(server_.Tmux({"show-options", "-g"}), options);
}

}  // namespace
}  // namespace corvalith::term
