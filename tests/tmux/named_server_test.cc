// The server that every tmux call reaches: tmux's default one, or, when the
// program runs inside tmux, the server of its pane, however that server was
// started (tmux -L NAME or tmux -S PATH). Against the fake executor for the
// argument lists, and against real servers with TMUX set as tmux sets it in
// a pane of theirs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exec/exec_test_util.h"
#include "exec/executor.h"
#include "fixtures.h"
#include "tmux/control.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using corvalith::testing::FakeEnvironment;
using exec::testing::ScopedEnv;

TEST(CurrentServerTest, TheSocketOfThePaneThatTmuxNames) {
  struct Case {
    std::optional<std::string> Tmux;
    std::string Socket;
  };
  const std::vector<Case> cases = {
      {std::nullopt, ""},  // not inside tmux: the default server
      {"", ""},
      {"/tmp/tmux-501/default,4242,0", "/tmp/tmux-501/default"},
      {"/tmp/tmux-501/work,17,3", "/tmp/tmux-501/work"},  // tmux -L work
      {"/home/me/my sock,17,3", "/home/me/my sock"},      // tmux -S "/home/me/my sock"
      {"/no/fields", "/no/fields"},
      {",17,3", ""},
  };
  for (const auto& c : cases) {
    FakeEnvironment env;
    if (c.Tmux) env.Set("TMUX", *c.Tmux);
    EXPECT_EQ(CurrentServer(env).Socket, c.Socket) << c.Tmux.value_or("(unset)");
  }
}

TEST(CurrentServerTest, AManagerTakesItOnceWhenMade) {
  auto fake = std::make_shared<FakeExecutor>();
  auto host = HostOf(fake);
  host->FakeEnv().Set("TMUX", "/tmp/tmux-501/work,17,3");
  const Manager mgr(host);
  host->FakeEnv().Set("TMUX", "/tmp/tmux-501/elsewhere,18,0");
  ASSERT_TRUE(mgr.Kill(Context::Background(), "x").has_value());
  EXPECT_EQ(fake->Lines(), (Lines{"tmux -S /tmp/tmux-501/work kill-session -t =qel_x:"}));
  EXPECT_EQ(mgr.AttachArgs("x"),
            (Lines{"tmux", "-S", "/tmp/tmux-501/work", "attach-session", "-t", "=qel_x:"}));
}

TEST(ServerTest, ArgsNameTheSocket) {
  EXPECT_EQ(Server{}.Args(), Lines{});
  EXPECT_EQ(Server{"/tmp/tmux-501/work"}.Args(), (Lines{"-S", "/tmp/tmux-501/work"}));
}

// Every call of a Manager names its server before the command; the default
// server is left to tmux to find (TMUX_TMPDIR), with no option at all.
TEST(ServerTest, EveryCallNamesTheServer) {
  using Call = std::function<void(const Manager&, const Context&)>;
  const std::vector<std::pair<std::string, Call>> operations = {
      {"CreateSession",
       [](const Manager& m, const Context& c) { (void)m.CreateSession(c, "a", "/w", "cat"); }},
      {"CreateShellSession",
       [](const Manager& m, const Context& c) { (void)m.CreateShellSession(c, "a", "/w"); }},
      {"SendKeys", [](const Manager& m, const Context& c) { (void)m.SendKeys(c, "a", {"x"}); }},
      {"SendCommand", [](const Manager& m, const Context& c) { (void)m.SendCommand(c, "a", "x"); }},
      {"SendKeysById",
       [](const Manager& m, const Context& c) { (void)m.SendKeysById(c, "$1", {"x"}); }},
      {"SendLineById",
       [](const Manager& m, const Context& c) { (void)m.SendLineById(c, "$1", "x"); }},
      {"Kill", [](const Manager& m, const Context& c) { (void)m.Kill(c, "a"); }},
      {"ListSessions", [](const Manager& m, const Context& c) { (void)m.ListSessions(c); }},
      {"ListProgramSessions",
       [](const Manager& m, const Context& c) { (void)m.ListProgramSessions(c); }},
      {"ListLiveSessions", [](const Manager& m, const Context& c) { (void)m.ListLiveSessions(c); }},
      {"ListAgentPanes", [](const Manager& m, const Context& c) { (void)m.ListAgentPanes(c); }},
      {"DescribeSession",
       [](const Manager& m, const Context& c) { (void)m.DescribeSession(c, "a"); }},
      {"DescribeSessionById",
       [](const Manager& m, const Context& c) { (void)m.DescribeSessionById(c, "$1"); }},
      {"CapturePane", [](const Manager& m, const Context& c) { (void)m.CapturePane(c, "a"); }},
      {"CapturePaneRange",
       [](const Manager& m, const Context& c) { (void)m.CapturePaneRange(c, "a", -5, 3); }},
      {"HistorySize", [](const Manager& m, const Context& c) { (void)m.HistorySize(c, "a"); }},
      {"ResizeWindow",
       [](const Manager& m, const Context& c) { (void)m.ResizeWindow(c, "a", 80, 24); }},
      {"FollowClients", [](const Manager& m, const Context& c) { (void)m.FollowClients(c, "a"); }},
      {"RespawnPane",
       [](const Manager& m, const Context& c) { (void)m.RespawnPane(c, "a", "/w", "cat"); }},
      {"HasSession", [](const Manager& m, const Context& c) { (void)m.HasSession(c, "a"); }},
  };
  const std::string socket = "/run/user/501/tmux sockets/work";
  for (const auto& [name, call] : operations) {
    for (const bool named : {true, false}) {
      auto fake = std::make_shared<FakeExecutor>();
      // The creations go on to their options and window once tmux gave ids.
      fake->Expect("tmux", {"-S", socket, "new-session"}, Exit(0, "", "$1 @1 qel_a\n"));
      fake->Expect("tmux", {"new-session"}, Exit(0, "", "$1 @1 qel_a\n"));
      const Manager mgr(HostOf(fake), named ? Server{socket} : Server{});
      call(mgr, Context::Background());
      const auto calls = fake->Calls();
      EXPECT_FALSE(calls.empty()) << name;
      for (const auto& run : calls) {
        ASSERT_EQ(run.Name, "tmux") << name;
        ASSERT_GE(run.Args.size(), 2u) << name << ": " << run.Line();
        if (named) {
          EXPECT_EQ(run.Args[0], "-S") << name << ": " << run.Line();
          EXPECT_EQ(run.Args[1], socket) << name << ": " << run.Line();
        } else {
          EXPECT_NE(run.Args[0].substr(0, 2), "-S") << name << ": " << run.Line();
          EXPECT_NE(run.Args[0].substr(0, 2), "-L") << name << ": " << run.Line();
        }
      }
      if (name == "CreateSession") {
        EXPECT_GE(calls.size(), 4u) << "the creation stopped early: " << fake->Lines().back();
      }
    }
  }
}

TEST(ServerTest, TheAttachCommandNamesTheServer) {
  auto fake = std::make_shared<FakeExecutor>();
  EXPECT_EQ(Manager(HostOf(fake), Server{}).AttachArgs("my feature"),
            (Lines{"tmux", "attach-session", "-t", "=qel_my_feature:"}));
  EXPECT_EQ(Manager(HostOf(fake), Server{"/tmp/s p/work"}).AttachArgs("my feature"),
            (Lines{"tmux", "-S", "/tmp/s p/work", "attach-session", "-t", "=qel_my_feature:"}));
  EXPECT_TRUE(fake->Calls().empty());
}

// ---------------------------------------------------------------------------
// Real servers.

// A server started as a user starts one, with the global options `globals`
// ("-L NAME" or "-S PATH"), in the private TMUX_TMPDIR of a TmuxServer,
// holding the session "outer" in whose pane the program would run; killed
// when it goes away.
class OwnServer {
 public:
  explicit OwnServer(std::vector<std::string> globals) : globals_(std::move(globals)) {
    bool ok = false;
    Tmux({"new-session", "-d", "-s", "outer", "sleep 300"}, &ok);
    EXPECT_TRUE(ok) << "could not start a server with " << globals_[0] << " " << globals_[1];
    std::string shown =
        Tmux({"display-message", "-p", "-t", "=outer:", "#{socket_path},#{pid},#{session_id}"});
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    // TMUX as tmux sets it in a pane: the socket, the server's pid and the
    // session's number.
    const size_t dollar = shown.find('$');
    if (dollar != std::string::npos) shown.erase(dollar, 1);
    tmuxVariable_ = shown;
    socket_ = shown.substr(0, shown.find(','));
  }
  ~OwnServer() { Tmux({"kill-server"}); }
  OwnServer(const OwnServer&) = delete;
  OwnServer& operator=(const OwnServer&) = delete;

  // Runs tmux on this server; its stdout.
  std::string Tmux(std::vector<std::string> args, bool* ok = nullptr) const {
    args.insert(args.begin(), globals_.begin(), globals_.end());
    auto r = exec::RealExecutor().Run(Context::Background(), "tmux", args);
    if (ok != nullptr) *ok = r && r->ExitCode == 0;
    return r ? r->Stdout : "";
  }
  bool HasSession(const std::string& name) const {
    bool ok = false;
    Tmux({"has-session", "-t", "=" + name + ":"}, &ok);
    return ok;
  }

  const std::string& Socket() const { return socket_; }
  const std::string& TmuxVariable() const { return tmuxVariable_; }
  std::string Describe() const { return globals_[0] + " " + globals_[1]; }

 private:
  std::vector<std::string> globals_;
  std::string socket_;
  std::string tmuxVariable_;
};

class OwnServerTest : public ::testing::Test {
 protected:
  // Each way a user starts a server: by name and by socket path.
  std::vector<std::vector<std::string>> Kinds() const {
    return {{"-L", "corvalith-test"}, {"-S", sockets_ / "my sock"}};
  }

  // Whether tmux's default server has the session `name`, asked without
  // TMUX (which would lead tmux to the pane's server).
  bool DefaultHas(const std::string& name) {
    auto r = exec::RealExecutor().Run(
        ctx_, "env", {"-u", "TMUX", "tmux", "has-session", "-t", "=" + name + ":"});
    return r && r->ExitCode == 0;
  }

  // tmux's default server of this test (TMUX_TMPDIR private), with a
  // session of its own: what a client that ignores TMUX would reach.
  TmuxServer default_;
  TempDir sockets_;
  TempDir work_;
  Context ctx_ = Context::Background();
};

TEST_F(OwnServerTest, EveryCallReachesTheServerOfThePane) {
  bool ok = false;
  default_.Tmux({"new-session", "-d", "-s", "decoy", "sleep 300"}, &ok);
  ASSERT_TRUE(ok);
  for (const auto& kind : Kinds()) {
    OwnServer own(kind);
    SCOPED_TRACE(own.Describe());
    ASSERT_FALSE(own.Socket().empty());
    ScopedEnv tmux("TMUX", own.TmuxVariable());
    // Through processes, and through the monitor's control client.
    auto control = std::make_shared<ControlExecutor>(exec::NewLocalHost());
    const std::vector<std::pair<std::string, std::shared_ptr<exec::Executor>>> executors = {
        {"processes", std::make_shared<exec::RealExecutor>()}, {"control client", control}};
    for (const auto& [via, executor] : executors) {
      SCOPED_TRACE(via);
      const Manager mgr(std::make_shared<exec::LocalHost>(executor));
      EXPECT_EQ(mgr.AttachArgs("feat"),
                (Lines{"tmux", "-S", own.Socket(), "attach-session", "-t", "=qel_feat:"}));
      auto id = mgr.CreateSession(ctx_, "feat", work_.Path(), "cat");
      ASSERT_TRUE(id.has_value()) << id.error().Message();
      EXPECT_TRUE(own.HasSession("qel_feat"));
      EXPECT_FALSE(DefaultHas("qel_feat"));
      EXPECT_EQ(own.Tmux({"show-options", "-v", "-t", "=qel_feat:", "history-limit"}), "10000\n");
      ASSERT_TRUE(mgr.SendLineById(ctx_, *id, "typed on the own server").has_value());
      EXPECT_TRUE(WaitFor([&] {
        auto screen = mgr.CapturePane(ctx_, "feat");
        return screen && screen->find("typed on the own server") != std::string::npos;
      }));
      EXPECT_EQ(*mgr.ListSessions(ctx_), (Lines{"qel_feat"}));
      EXPECT_EQ(*mgr.HasSession(ctx_, "feat"), true);
      ASSERT_TRUE(mgr.Kill(ctx_, "feat").has_value());
      EXPECT_FALSE(own.HasSession("qel_feat"));
      EXPECT_TRUE(DefaultHas("decoy"));
    }
    // The control client carried calls, on the own server.
    EXPECT_GT(control->Stats().Carried, 0u);
  }
}

// The attach command runs as the monitor runs it: on a terminal of its own
// and without TMUX (here, a pane of the default server, whose TMUX is
// dropped). It attaches to the session on the pane's own server; the same
// command without the server would find the default server, where the
// session is not.
TEST_F(OwnServerTest, TheAttachCommandReachesTheServerWithoutTmux) {
  for (const auto& kind : Kinds()) {
    OwnServer own(kind);
    SCOPED_TRACE(own.Describe());
    bool ok = false;
    own.Tmux({"new-session", "-d", "-s", "qel_feat", "-x", "80", "-y", "24", "cat"}, &ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> argv;
    {
      ScopedEnv tmux("TMUX", own.TmuxVariable());
      argv = Manager(exec::NewLocalHost()).AttachArgs("feat");
    }
    const std::vector<std::pair<std::string, std::vector<std::string>>> runs = {
        {"attached", argv}, {"unattached", {"tmux", "attach-session", "-t", "=qel_feat:"}}};
    for (const auto& [name, command] : runs) {
      // A script, so that the pane keeps what the client said when it ends.
      std::string script = "env -u TMUX";
      for (const auto& arg : command) script += " '" + arg + "'";
      script += "; echo \"exit $?\"; exec sleep 300\n";
      const std::string file = work_ / (name + ".sh");
      corvalith::testing::WriteFile(file, script);
      default_.Tmux({"new-session", "-d", "-s", name, "-x", "80", "-y", "24", "sh " + file}, &ok);
      ASSERT_TRUE(ok) << name;
    }
    const auto clients = [&] {
      return own.Tmux({"list-clients", "-t", "=qel_feat:", "-F", "#{client_session}"});
    };
    EXPECT_TRUE(WaitFor([&] { return clients() == "qel_feat\n"; })) << clients();
    EXPECT_TRUE(WaitFor([&] {
      return default_.Capture("=unattached:").find("can't find session") != std::string::npos;
    })) << default_.Capture("=unattached:");
    default_.Tmux({"kill-session", "-t", "=attached:"});
    default_.Tmux({"kill-session", "-t", "=unattached:"});
    EXPECT_TRUE(WaitFor([&] { return clients().empty(); })) << clients();
  }
}

}  // namespace
}  // namespace corvalith::tmux
