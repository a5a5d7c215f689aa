// The detach key: the root table's copy, the tmux calls that prepare a
// session against the fake executor, and, against a real private server,
// a client attached in a pane of a second private server: Ctrl+Q detaches
// it while the user's own keys, the mouse and the prefix key keep working,
// and the user's tables stay byte for byte as they were.
#include "tmux/detach_key.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

TEST(RetableBindingsTest, OnlyTheTableTokenChanges) {
  struct Case {
    std::string Listing;
    std::string Copy;
  };
  const std::vector<Case> cases = {
      {"bind-key -T root MouseDown1Pane       select-pane -t = \\; send-keys -M\n",
       "bind-key -T corvalith MouseDown1Pane       select-pane -t = \\; send-keys -M\n"},
      // A key that repeats, and the padding where another one's -r would be.
      {"bind-key -r -T root F6 next-window\nbind-key    -T root F7 { display -T root x }\n",
       "bind-key -r -T corvalith F6 next-window\nbind-key    -T corvalith F7 { display -T root x }\n"},
      // Keys tmux escapes stay as they are, and so does a last line
      // without its line feed.
      {"bind-key -T root \\; display hi\nbind-key -T root '\"' display q",
       "bind-key -T corvalith \\; display hi\nbind-key -T corvalith '\"' display q\n"},
      // Other tables, other lines and broken ones are left out.
      {"bind-key -T prefix c new-window\nbind-key -T rooted x y\nbind-key -T root\n"
       "bind-key -T root \nunbind-key -T root x\n\nbind-keys -T root x y\n -T root x y\n",
       ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RetableBindings(c.Listing, "root", kDetachKeyTable), c.Copy)
        << ::testing::PrintToString(c.Listing);
  }
}

// What tmux reads back when the key took.
const exec::Result kTook = Exit(0, "", "corvalith\nbind-key -T corvalith C-q detach-client\n");

using PrepareDetachKeyTest = TmuxManagerTest;

// With nothing to copy, one command makes the table anew with the key
// alone, gives it to the session and reads both back.
TEST_F(PrepareDetachKeyTest, WithAnEmptyRootTableOneCommandDoesIt) {
  for (const exec::Result& listed :
       {Exit(0), Exit(1, "table root doesn't exist\n"), Exit(0, "", "bind-key -T prefix c x\n")}) {
    fake_ = std::make_shared<FakeExecutor>();
    mgr_ = std::make_shared<Manager>(HostOf(fake_), Server{});
    fake_->Expect("tmux", {"list-keys"}, listed);
    fake_->Expect("tmux", {"bind-key"}, kTook);
    ASSERT_TRUE(mgr_->PrepareDetachKey(ctx_, "my task").has_value()) << listed.Stderr;
    EXPECT_EQ(fake_->Lines(),
              (Lines{"tmux list-keys -T root",
                     "tmux bind-key -T corvalith C-q detach-client"
                     " ; unbind-key -q -a -T corvalith ; bind-key -T corvalith C-q detach-client"
                     " ; set-option -t =qel_my_task: key-table corvalith"
                     " ; show-options -v -t =qel_my_task: key-table"
                     " ; list-keys -T corvalith C-q"}));
    ExpectAllViaRun();
  }
}

// A copy that cannot be taken leaves the table as it was and still binds
// the key; only a key that cannot be relied on is an error.
TEST_F(PrepareDetachKeyTest, OnlyTheDetachKeyItselfMustGoIn) {
  auto host = HostOf(fake_);
  mgr_ = std::make_shared<Manager>(host, Server{"/tmp/s"});
  const Lines sock = {"-S", "/tmp/s"};
  fake_->Expect("tmux", {"-S", "/tmp/s", "list-keys"}, Exit(1, "no server running\n"));
  fake_->Expect("tmux", {"-S", "/tmp/s", "list-keys"},
                Exit(0, "", "bind-key -T root F5 display hi\n"), /*sticky=*/true);
  fake_->Expect("tmux", {"-S", "/tmp/s", "bind-key"}, kTook);
  EXPECT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());

  host->Ops().SetFailing("start");
  fake_->Expect("tmux", {"-S", "/tmp/s", "bind-key"}, kTook);
  EXPECT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());
  EXPECT_EQ(host->Ops().Records(), (Lines{"start tmux -S /tmp/s source-file -"}));

  struct Case {
    std::optional<exec::Result> Bound;  // none: tmux cannot be run
    std::string Message;
  };
  const std::vector<Case> failures = {
      {Exit(1, "no server running\n"), "tmux bind-key failed (exit 1): no server running\n"},
      {std::nullopt, "tmux bind-key: no tmux"},
      // tmux gave up on the list part of the way without a word.
      {Exit(0), "tmux bind-key: the key did not take: "},
      {Exit(0, "", "root\nbind-key -T corvalith C-q detach-client\n"),
       "tmux bind-key: the key did not take: root\nbind-key -T corvalith C-q detach-client"},
      {Exit(0, "", "corvalith\n"), "tmux bind-key: the key did not take: corvalith"},
  };
  for (const Case& c : failures) {
    if (c.Bound) {
      fake_->Expect("tmux", {"-S", "/tmp/s", "bind-key"}, *c.Bound);
    } else {
      fake_->ExpectError("tmux", {"-S", "/tmp/s", "bind-key"}, Error("no tmux"));
    }
    auto failed = mgr_->PrepareDetachKey(ctx_, "x");
    ASSERT_FALSE(failed.has_value()) << c.Message;
    EXPECT_EQ(failed.error().Message(), c.Message);
  }

  // Every time: the listing, then the key without emptying the table.
  const std::string bind =
      "tmux -S /tmp/s bind-key -T corvalith C-q detach-client"
      " ; set-option -t =qel_x: key-table corvalith ; show-options -v -t =qel_x: key-table"
      " ; list-keys -T corvalith C-q";
  Lines want;
  for (size_t i = 0; i < 2 + failures.size(); ++i) {
    want.push_back("tmux -S /tmp/s list-keys -T root");
    want.push_back(bind);
  }
  EXPECT_EQ(fake_->Lines(), want);
}

// --- Against real tmux. ---

// Lines with their runs of spaces made one: list-keys pads its columns to
// the widest key of what it lists.
std::multiset<std::string> Normalized(const std::string& text) {
  std::multiset<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string one;
    for (char c : line) {
      if (c == ' ' && !one.empty() && one.back() == ' ') continue;
      one += c;
    }
    lines.insert(one);
  }
  return lines;
}

class DetachKeyServerTest : public TmuxServerTest {
 protected:
  void SetUp() override {
    bool ok = false;
    srv_.Tmux({"new-session", "-d", "-s", "qel_x", "-x", "80", "-y", "24", "cat"}, &ok);
    ASSERT_TRUE(ok);
    // The program's sessions take the mouse.
    srv_.Tmux({"set-option", "-t", "=qel_x:", "mouse", "on"}, &ok);
    ASSERT_TRUE(ok);
    // The user's own keys: without the prefix, one that repeats, one on
    // Ctrl+Q itself, and one after the prefix.
    for (const Lines& bind : {Lines{"bind-key", "-n", "F5", "set-option", "-g", "@f5", "fired"},
                              Lines{"bind-key", "-r", "-n", "F6", "display", "six"},
                              Lines{"bind-key", "-n", "C-q", "set-option", "-g", "@cq", "mine"},
                              Lines{"bind-key", "F7", "set-option", "-g", "@f7", "fired"}}) {
      srv_.Tmux(bind, &ok);
      ASSERT_TRUE(ok) << bind[2];
    }
  }
  void TearDown() override { Outer({"kill-server"}); }

  // The user's tables, one listing each.
  std::map<std::string, std::string> UserTables() const {
    std::map<std::string, std::string> tables;
    for (const char* table : {"root", "prefix", "copy-mode", "copy-mode-vi"}) {
      tables[table] = srv_.Tmux({"list-keys", "-T", table});
    }
    return tables;
  }

  // tmux on the second server, whose pane is the attached client's
  // terminal.
  std::string Outer(Lines args, bool* ok = nullptr) const {
    args.insert(args.begin(), {"-S", outer_});
    return srv_.Tmux(args, ok);
  }
  void Press(const Lines& keys) {
    Lines args = {"send-keys", "-t", "=outer:"};
    args.insert(args.end(), keys.begin(), keys.end());
    bool ok = false;
    Outer(args, &ok);
    ASSERT_TRUE(ok);
  }
  bool OptionBecomes(const std::string& option, const std::string& want) {
    return WaitFor([&] { return srv_.Tmux({"show-options", "-gqv", option}) == want + "\n"; });
  }
  bool InMode(bool want) {
    return WaitFor(
        [&] { return Display("=qel_x:", "#{pane_in_mode}") == (want ? "1" : "0"); });
  }
  bool Clients(bool want) {
    return WaitFor([&] {
      return srv_.Tmux({"list-clients", "-t", "=qel_x:"}).empty() != want;
    });
  }

  const std::string outer_ = work_ / "outer.sock";
};

TEST_F(DetachKeyServerTest, CtrlQDetachesAndEveryOtherKeyStillWorks) {
  const auto before = UserTables();
  ASSERT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());
  EXPECT_EQ(UserTables(), before) << "the user's tables are as they were";
  EXPECT_EQ(LocalOption("qel_x", "key-table"), "corvalith\n");
  // The copy: every binding of the root table, Ctrl+Q's now detaching.
  auto expected = Normalized(RetableBindings(before.at("root"), "root", kDetachKeyTable));
  const std::string theirs = "bind-key -T corvalith C-q set-option -g @cq mine";
  ASSERT_EQ(expected.count(theirs), 1u) << before.at("root");
  expected.erase(expected.find(theirs));
  expected.insert("bind-key -T corvalith C-q detach-client");
  EXPECT_EQ(Normalized(srv_.Tmux({"list-keys", "-T", "corvalith"})), expected);

  // A client on the terminal of a pane of another server.
  bool ok = false;
  Outer({"-f", "/dev/null", "new-session", "-d", "-s", "outer", "-x", "80", "-y", "24", "env",
         "-u", "TMUX", "tmux", "attach-session", "-t", "=qel_x:"},
        &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(Clients(true));

  Press({"-l", "typed-text"});
  Press({"Enter"});
  ASSERT_TRUE(WaitFor([&] { return srv_.Capture("=qel_x:").find("typed-text") != std::string::npos; }));
  Press({"F5"});
  EXPECT_TRUE(OptionBecomes("@f5", "fired"));
  Press({"C-b", "F7"});
  EXPECT_TRUE(OptionBecomes("@f7", "fired"));
  // The wheel over the pane: tmux's own binding takes it to copy mode, and
  // q there leaves it.
  Press({"-l", "\x1b[<64;10;5M"});
  EXPECT_TRUE(InMode(true));
  Press({"q"});
  EXPECT_TRUE(InMode(false));

  Press({"C-q"});
  EXPECT_TRUE(Clients(false));
  EXPECT_TRUE(srv_.HasSession("qel_x"));
  EXPECT_EQ(srv_.Tmux({"show-options", "-gqv", "@cq"}), "") << "the user's C-q did not run";
  EXPECT_EQ(UserTables(), before);
}

// Each preparation copies the root table as it is then: a key the user
// has unbound since goes from the copy too.
TEST_F(DetachKeyServerTest, EachPreparationTakesAFreshCopy) {
  ASSERT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());
  ASSERT_NE(srv_.Tmux({"list-keys", "-T", "corvalith"}).find(" F5 "), std::string::npos);
  bool ok = false;
  srv_.Tmux({"unbind-key", "-n", "F5"}, &ok);
  ASSERT_TRUE(ok);
  srv_.Tmux({"bind-key", "-n", "F8", "display", "eight"}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());
  const std::string copy = srv_.Tmux({"list-keys", "-T", "corvalith"});
  EXPECT_EQ(copy.find(" F5 "), std::string::npos) << copy;
  EXPECT_NE(copy.find(" F8 "), std::string::npos) << copy;
  EXPECT_NE(copy.find(" C-q "), std::string::npos) << copy;

  // A root table with no bindings left: the copy holds the detach key alone.
  srv_.Tmux({"unbind-key", "-a", "-T", "root"}, &ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(mgr_->PrepareDetachKey(ctx_, "x").has_value());
  EXPECT_EQ(Normalized(srv_.Tmux({"list-keys", "-T", "corvalith"})),
            (std::multiset<std::string>{"bind-key -T corvalith C-q detach-client"}));
}

}  // namespace
}  // namespace corvalith::tmux
