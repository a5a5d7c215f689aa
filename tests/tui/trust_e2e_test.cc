// The real monitor, where the user's names, work and terminal could come to
// harm: names typed and checked, kills that say what is lost, changes made
// by another monitor, signals during creations, text from outside, the
// mouse, and the options of the monitor command.
#include <filesystem>
#include <sstream>

#include "exec/executor.h"
#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

class TrustE2ETest : public MonitorE2ETest {
 protected:
  // Starts a monitor in tmux session `session` with `args` after
  // "monitor", the harness's agent and HOME, and `path` in front of PATH;
  // its exit status goes to the file "exit-SESSION".
  void StartMonitorIn(const std::string& session, const std::vector<std::string>& args = {},
                      const std::string& path = "") {
    std::string cmd = "env HOME='" + (base_ / "home") + "'";
    if (!path.empty()) cmd += " PATH='" + path + ":" + std::getenv("PATH") + "'";
    cmd += " '" + std::string(CORVALITH_BINARY) + "' monitor -p '" + agent_ + "'";
    for (const std::string& arg : args) cmd += " '" + arg + "'";
    cmd += "; echo \"exit=$?\" > '" + (base_ / ("exit-" + session)) + "'; sleep 600";
    tmux_.Tmux({"kill-session", "-t", "=" + session});
    std::filesystem::remove(base_ / ("exit-" + session));
    bool ok = false;
    tmux_.Tmux({"new-session", "-d", "-s", session, "-x", "100", "-y", "30", "-c", repo_, cmd},
               &ok);
    ASSERT_TRUE(ok);
  }
  std::string ScreenOf(const std::string& session) const {
    return tmux_.Capture("=" + session + ":");
  }
  bool WaitScreenOf(const std::string& session, const std::string& text) {
    return WaitFor([&] { return ScreenOf(session).find(text) != std::string::npos; });
  }
  void KeysTo(const std::string& session, const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "=" + session + ":"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux_.Tmux(args);
  }
  // Pastes `text` as a terminal would (bracketed, as the monitor asked).
  void Paste(const std::string& text) {
    tmux_.Tmux({"set-buffer", "--", text});
    tmux_.Tmux({"paste-buffer", "-p", "-t", "=mon:"});
  }
  // Waits until the name dialog has an answer for the typed name.
  bool WaitChecked() {
    return WaitFor([&] { return Screen().find("Checking the name") == std::string::npos; });
  }
  std::string Typed() const { return ReadFile(base_ / "typed.txt"); }
  std::string Exit(const std::string& session) const {
    return ReadFile(base_ / ("exit-" + session));
  }
  // The title tmux keeps for the pane of the monitor, as the terminal's
  // title escape sequences set it.
  std::string PaneTitle(const std::string& session = "mon") const {
    return tmux_.Tmux({"display-message", "-p", "-t", "=" + session + ":", "#{pane_title}"});
  }
};

TEST_F(TrustE2ETest, NamesAreTypedAsTypedAndCheckedBeforeAnythingIsMade) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  // j and k are typed.
  Create("quick", 1);
  Create("jwt-tokens", 2);
  EXPECT_TRUE(PathExists(Worktree("quick")));
  EXPECT_TRUE(PathExists(Worktree("jwt-tokens")));

  // A refused name keeps the dialog open with what was typed, and says why.
  Keys({"n"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("a b");
  Keys({"Enter"});
  ASSERT_TRUE(WaitChecked());
  EXPECT_TRUE(WaitScreen("> a b█")) << Screen();
  const std::string refused = Screen();
  EXPECT_NE(refused.find("Enter instance name:"), std::string::npos);
  EXPECT_FALSE(PathExists(Worktree("a b")));
  EXPECT_EQ(Branches().find("a b"), std::string::npos);

  // Backspace (0x7f) and Ctrl+H (0x08) erase; what is then typed is checked
  // again.
  Keys({"BSpace", "C-h"});
  Literal("x");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("3 ● ax")) << Screen();

  // A paste types its text without its line breaks; characters beyond ASCII
  // are typed and Backspace takes the whole character.
  Keys({"n"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Paste("pas\nted");
  Literal("é");
  EXPECT_TRUE(WaitScreen("> pastedé█")) << Screen();
  Keys({"BSpace"});
  EXPECT_TRUE(WaitScreen("> pasted█")) << Screen();
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("4 ● pasted")) << Screen();

  // A name whose session name another record holds is refused: a.b and
  // a_b would share qel_a_b.
  Create("a.b", 5);
  Keys({"n"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("a_b");
  Keys({"Enter"});
  ASSERT_TRUE(WaitChecked());
  EXPECT_TRUE(WaitScreen("> a_b█")) << Screen();
  EXPECT_FALSE(PathExists(Worktree("a_b")));
  Keys({"Escape"});
  EXPECT_TRUE(WaitScreen("5 ● a.b"));
  EXPECT_EQ(Screen().find("6 ●"), std::string::npos);
}

TEST_F(TrustE2ETest, TheKillQuestionSaysWhatWouldBeLost) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  testing::WriteFile(Worktree("auth") + "/one.txt", "1\n");
  testing::WriteFile(Worktree("auth") + "/two.txt", "2\n");
  Sh(Worktree("auth"),
     "git add one.txt && git -c user.name=t -c user.email=t@t commit -q -m one && "
     "echo changed >> README");
  Keys({"D"});
  ASSERT_TRUE(WaitScreen("Kill 'auth'?")) << Screen();
  // two.txt and README; one.txt is committed, on no remote.
  EXPECT_TRUE(WaitScreen("2 uncommitted files")) << Screen();
  EXPECT_TRUE(WaitScreen("unpushed commit")) << Screen();
  Keys({"n"});
  ASSERT_TRUE(WaitScreen("1 ● auth"));
  EXPECT_TRUE(PathExists(Worktree("auth"))) << "n kills nothing";
}

TEST_F(TrustE2ETest, AMonitorShowsWhatAnotherMonitorAndResetChanged) {
  StartMonitorIn("mon");
  StartMonitorIn("two");
  ASSERT_TRUE(WaitScreen("No instances."));
  ASSERT_TRUE(WaitScreenOf("two", "No instances."));
  Create("auth", 1);
  EXPECT_TRUE(WaitScreenOf("two", "1 ● auth")) << ScreenOf("two");

  // A creation in the other monitor appears here; a kill there goes here.
  KeysTo("two", {"n"});
  ASSERT_TRUE(WaitScreenOf("two", "Enter instance name:"));
  KeysTo("two", {"-l", "api"});
  KeysTo("two", {"Enter"});
  ASSERT_TRUE(WaitScreenOf("two", "2 ● api")) << ScreenOf("two");
  EXPECT_TRUE(WaitScreen("2 ● api")) << Screen();
  EXPECT_NE(State().find("\"title\": \"auth\""), std::string::npos) << "no save lost the other's";

  KeysTo("two", {"k", "D"});
  ASSERT_TRUE(WaitScreenOf("two", "Kill 'auth'?")) << ScreenOf("two");
  KeysTo("two", {"y"});
  EXPECT_TRUE(WaitScreenWithout("1 ● api", {"● auth"})) << Screen();

  // A save here after the kill there does not bring it back.
  Create("web", 2);
  EXPECT_EQ(State().find("\"title\": \"auth\""), std::string::npos) << State();
  EXPECT_TRUE(WaitScreenOf("two", "2 ● web"));

  // reset empties both lists.
  exec::RealExecutor ex;
  auto reset = ex.RunDirEnv(Context::Background(), repo_, CORVALITH_BINARY, {"reset"},
                            {{"HOME", base_ / "home"}});
  ASSERT_TRUE(reset.has_value());
  ASSERT_EQ(reset->ExitCode, 0);
  EXPECT_TRUE(WaitScreen("No instances.")) << Screen();
  EXPECT_TRUE(WaitScreenOf("two", "No instances.")) << ScreenOf("two");
}

TEST_F(TrustE2ETest, InstancesBeingCreatedAtSIGTERMAreRecorded) {
  // A slow git: every creation takes seconds, so that several are in flight.
  const std::string wrap = base_ / "slow";
  const std::string git = Sh(base_.Path(), "command -v git");
  testing::WriteFile(wrap + "/git",
                     "#!/bin/sh\nsleep 0.3\nexec '" + git.substr(0, git.find('\n')) + "' \"$@\"\n");
  std::filesystem::permissions(wrap + "/git", std::filesystem::perms::owner_all);
  StartMonitorIn("mon", {}, wrap);
  ASSERT_TRUE(WaitScreen("No instances."));
  const std::vector<std::string> names = {"s1", "s2", "s3", "s4", "s5", "s6"};
  for (const std::string& name : names) {
    Keys({"n"});
    ASSERT_TRUE(WaitScreen("Enter instance name:"));
    Literal(name);
    Keys({"Enter"});
    // The dialog closes when the name was accepted and the creation began.
    ASSERT_TRUE(WaitFor([&] { return Screen().find("Enter instance name:") == std::string::npos; }))
        << Screen();
  }
  EXPECT_TRUE(WaitScreen("◌ s6"));
  const std::string shell = tmux_.Tmux({"display-message", "-p", "-t", "=mon:", "#{pane_pid}"});
  std::string pid =
      Sh(base_.Path(), "ps -o pid= --ppid " + shell.substr(0, shell.find('\n')) + " | head -1");
  pid.erase(0, pid.find_first_not_of(' '));
  pid.erase(pid.find_first_of(" \n"));
  ASSERT_FALSE(pid.empty());
  Sh(base_.Path(), "kill -TERM " + pid);
  ASSERT_TRUE(WaitFor([&] { return !Exit("mon").empty(); }));
  EXPECT_EQ(Exit("mon"), "exit=143\n");

  // Every instance whose worktree exists is in the state file.
  const std::string state = State();
  int made = 0;
  for (const std::string& name : names) {
    if (!PathExists(Worktree(name))) continue;
    ++made;
    EXPECT_NE(state.find("\"worktree_path\": \"" + Worktree(name) + "\""), std::string::npos)
        << name << "\n"
        << state;
  }
  EXPECT_GT(made, 0) << "some creation had begun";
}

TEST_F(TrustE2ETest, TextFromOutsideNeverDrivesTheTerminal) {
  // A title in the state file that would set the terminal's title and wipe
  // the screen.
  testing::WriteFile(base_ / "home/.corvalith-monitor/state.json",
                     "{\n  \"instances\": [\n    {\n      \"title\": "
                     "\"evil\\u001b]2;pwned\\u0007\\u001b[2Jtitle\",\n"
                     "      \"frontier_path\": \"\",\n      \"worktree_path\": \"\",\n"
                     "      \"tmux_session\": \"qel_evil\",\n      \"status\": 3,\n"
                     "      \"program\": \"agent\",\n"
                     "      \"created_at\": \"2025-01-01T00:00:00Z\",\n"
                     "      \"tasks_done\": 0,\n      \"tasks_total\": 0,\n"
                     "      \"current_tier\": 0,\n      \"current_task\": \"\"\n    }\n  ]\n}\n");
  StartMonitor();
  ASSERT_TRUE(WaitScreen("eviltitle")) << Screen();
  EXPECT_TRUE(WaitScreen("╭")) << Screen();
  EXPECT_EQ(PaneTitle().find("pwned"), std::string::npos) << PaneTitle();

  // A file in a worktree with the same, shown in the Diff tab.
  Create("auth", 2);
  testing::WriteFile(Worktree("auth") + "/evil.txt",
                     "before\n\x1b]2;pwned\x07\x1b[2J\x1b[Hafter\n");
  Keys({"Tab"});
  ASSERT_TRUE(WaitScreen("+after")) << Screen();
  ASSERT_TRUE(WaitScreen("evil.txt"));
  const std::string screen = Screen();
  EXPECT_NE(screen.find("2 ● auth"), std::string::npos) << "the screen was not wiped\n" << screen;
  EXPECT_NE(screen.find("n new │ D kill"), std::string::npos) << screen;
  EXPECT_EQ(PaneTitle().find("pwned"), std::string::npos) << PaneTitle();
}

TEST_F(TrustE2ETest, AClickSelectsOneTabAndOneRow) {
  StartMonitor();
  ASSERT_TRUE(WaitScreen("No instances."));
  Create("auth", 1);
  Create("api", 2);
  // Press and release on the Diff label (columns 43 to 48, one-based).
  Literal("\x1b[<0;45;2M");
  Literal("\x1b[<0;45;2m");
  EXPECT_TRUE(WaitFor([&] {
    std::istringstream in(Screen());
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    std::getline(in, line);  // the rule under the active label
    return line.find("──────") != std::string::npos && line.find("────────") == std::string::npos;
  })) << Screen();
  // A press on the Preview label, dragged to the Terminal label and released
  // there, shows the Preview and starts no shell.
  Literal("\x1b[<0;36;2M");
  Literal("\x1b[<32;52;2M");
  Literal("\x1b[<0;52;2m");
  EXPECT_TRUE(WaitScreen("agent line")) << Screen();
  for (const std::string& session : tmux_.Sessions()) {
    EXPECT_TRUE(session == "mon" || session == "qel_auth" || session == "qel_api") << session;
  }
  // One click on the first row selects it; its release on the second row
  // does not move on.
  Literal("\x1b[<0;5;2M");
  Literal("\x1b[<0;5;3m");
  EXPECT_TRUE(WaitFor([&] { return SelectedRow() == "auth"; }));
}

TEST_F(TrustE2ETest, TheBuildCommandAndThePromptAreTheUsers) {
  StartMonitorIn("mon", {"--build-command", "hello %s", "--no-bell"});
  ASSERT_TRUE(WaitScreen("No instances."));
  // N: a name, then a prompt, typed after the build command.
  Keys({"N"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("auth");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("Enter a prompt for auth:")) << Screen();
  Literal("fix the login");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("1 ● auth"));
  EXPECT_TRUE(WaitFor([&] { return Typed() == "hello auth\nfix the login\n"; })) << Typed();

  // Esc at the prompt creates the instance without one.
  Keys({"N"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("api");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("Enter a prompt for api:"));
  Keys({"Escape"});
  ASSERT_TRUE(WaitScreen("2 ● api"));
  EXPECT_TRUE(WaitFor([&] { return Typed() == "hello auth\nfix the login\nhello api\n"; }))
      << Typed();
}

TEST_F(TrustE2ETest, AnEmptyBuildCommandTypesOnlyThePrompt) {
  StartMonitorIn("mon", {"--build-command", ""});
  ASSERT_TRUE(WaitScreen("No instances."));
  Keys({"N"});
  ASSERT_TRUE(WaitScreen("Enter instance name:"));
  Literal("auth");
  Keys({"Enter"});
  ASSERT_TRUE(WaitScreen("Enter a prompt for auth:"));
  Literal("just this");
  Keys({"Enter"});
  EXPECT_TRUE(WaitFor([&] { return !Typed().empty(); })) << Screen();
  EXPECT_EQ(Typed(), "just this\n");
}

}  // namespace
}  // namespace corvalith::tui
