// Typing into sessions against the fake executor.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/fake_executor.h"
#include "support/fake_host.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

using corvalith::testing::FakeExecutor;
using corvalith::testing::HostOf;
using Lines = std::vector<std::string>;

// Each test gets its own fixture, so the fake's record of calls starts empty and a test can check
// exact call counts and whole argument lists.
class SendKeysTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeExecutor> fake_ = std::make_shared<FakeExecutor>();
  // Built from fake_, so it must stay declared below it: members are initialized in declaration
  // order. The explicit Server{} keeps any -S option out of the expected lists.
  Manager mgr_{HostOf(fake_), Server{}};
  Context ctx_ = Context::Background();
};

TEST_F(SendKeysTest, KeysFollowTheTargetInOrder) {
  // The name becomes the target "=qel_my_task:": prefix added, space made an underscore, and "="
  // so that tmux matches the exact name rather than a prefix of it.
  ASSERT_TRUE(mgr_.SendKeys(ctx_, "my task", {"echo hi there", "Enter", "C-c"}).has_value());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Name, "tmux");
  EXPECT_TRUE(calls[0].ViaRun);
  EXPECT_EQ(calls[0].Args,
            (Lines{"send-keys", "-t", "=qel_my_task:", "echo hi there", "Enter", "C-c"}));
}

TEST_F(SendKeysTest, NoKeysStillRunsSendKeys) {
  // An empty key list is no error and still makes its call. A name that already begins with qel_
  // is not prefixed a second time.
  ASSERT_TRUE(mgr_.SendKeys(ctx_, "qel_x", {}).has_value());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Args, (Lines{"send-keys", "-t", "=qel_x:"}));
}

TEST_F(SendKeysTest, SendCommandTypesTextThenEnter) {
  // Text and Enter are separate arguments of a single call, and the spaces inside the text do not
  // split it.
  ASSERT_TRUE(mgr_.SendCommand(ctx_, "auth", "/cv:build --filter auth").has_value());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_TRUE(calls[0].ViaRun);
  EXPECT_EQ(calls[0].Args,
            (Lines{"send-keys", "-t", "=qel_auth:", "/cv:build --filter auth", "Enter"}));
}

TEST_F(SendKeysTest, Failures) {
  Error cause("spawn failed");
  // Here tmux never ran: the message has no exit code, and the cause must stay reachable through
  // Is.
  fake_->ExpectError("tmux", {"send-keys"}, cause);
  auto done = mgr_.SendKeys(ctx_, "x", {"a"});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));

  // Here tmux ran and exited with 1: its stderr goes into the message unchanged, line feed
  // included, while the stdout "out" is left out.
  fake_->Expect("tmux", {"send-keys"}, exec::Result{"out", "can't find session: =qel_x:\n", 1});
  done = mgr_.SendCommand(ctx_, "x", "ls");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(),
            "tmux send-keys failed (exit 1): can't find session: =qel_x:\n");

  fake_->ExpectError("tmux", {"send-keys"}, cause);
  done = mgr_.SendCommand(ctx_, "x", "ls");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys: spawn failed");
}

// Keys reach tmux literally: a final ";" is escaped, and "--" ends the
// flags when the first key begins like one.
TEST_F(SendKeysTest, KeysStayLiteral) {
  struct Case {
    Lines Keys, WantTail;
  };
  // tmux takes a ";" at the end of an argument as its command separator, hence "echo a;" goes out
  // as "echo a\;". A lone "-" is no flag, and "-l" after "ls" comes too late to be read as one, so
  // neither gets "--".
  const std::vector<Case> cases = {
      {{"echo a;", "Enter"}, {"echo a\\;", "Enter"}},
      {{";"}, {"\\;"}},
      {{"-R"}, {"--", "-R"}},
      {{"-", "Enter"}, {"-", "Enter"}},
      {{"ls", "-l"}, {"ls", "-l"}},
      {{"#{session_name}"}, {"#{session_name}"}},
  };
  for (const auto& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    ASSERT_TRUE(Manager(HostOf(fakeExec), Server{}).SendKeys(ctx_, "x", c.Keys).has_value());
    Lines want = {"send-keys", "-t", "=qel_x:"};
    want.insert(want.end(), c.WantTail.begin(), c.WantTail.end());
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    EXPECT_EQ(fakeExec->Calls()[0].Args, want) << c.Keys[0];
  }
}

TEST_F(SendKeysTest, ByIdTargetsTheId) {
  // An id takes neither the "=" nor the qel_ prefix, only the closing colon: "$3" becomes "$3:".
  ASSERT_TRUE(mgr_.SendKeysById(ctx_, "$3", {"a", "Enter"}).has_value());
  ASSERT_TRUE(mgr_.SendCommandById(ctx_, "$12", "/cv:build --filter auth").has_value());
  auto calls = fake_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].ViaRun);
  EXPECT_EQ(calls[0].Args, (Lines{"send-keys", "-t", "$3:", "a", "Enter"}));
  EXPECT_EQ(calls[1].Args, (Lines{"send-keys", "-t", "$12:", "/cv:build --filter auth", "Enter"}));
}

// Only an id is taken: a name would be looked up as a name.
TEST_F(SendKeysTest, ByIdRefusesWhatIsNoId) {
  // "$3:" is refused too, since the colon is added by the call itself.
  for (const std::string id : {"", "qel_x", "3", "$", "$3:", "=qel_x:"}) {
    auto done = mgr_.SendCommandById(ctx_, id, "ls");
    ASSERT_FALSE(done.has_value()) << id;
    EXPECT_EQ(done.error().Message(), "tmux send-keys: not a session id: " + id);
  }
  // The refusal comes before any tmux call, so nothing is typed anywhere.
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(SendKeysTest, ByIdFailures) {
  Error cause("spawn failed");
  fake_->ExpectError("tmux", {"send-keys"}, cause);
  auto done = mgr_.SendKeysById(ctx_, "$3", {"a"});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys: spawn failed");
  EXPECT_TRUE(done.error().Is(cause));

  fake_->Expect("tmux", {"send-keys"}, exec::Result{"", "can't find session: $3\n", 1});
  done = mgr_.SendCommandById(ctx_, "$3", "ls");
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().Message(), "tmux send-keys failed (exit 1): can't find session: $3\n");
}

// A text is typed as the user types it: one line literally, several as one
// paste through a buffer of the call's own; Enter follows in the same call.
TEST_F(SendKeysTest, TypeTextInOneCall) {
  const std::regex buffer(R"(corvalith-[0-9]+-[0-9]+)");
  struct Case {
    std::string Text;
    std::string Typed;  // "" for Enter alone
    bool Pasted;
  };
  // One final line ending is dropped because Enter follows anyway, so "yes\n" is still a single
  // line, while "one\n\n" keeps one line feed and is pasted. "\r\n" and a lone "\r" both become
  // "\n".
  const Case cases[] = {
      {"yes", "yes", false},
      {"yes\n", "yes", false},
      {"Enter", "Enter", false},
      {"-R", "-R", false},
      {"ls; echo a;", "ls; echo a\\;", false},
      {"", "", false},
      {"\n", "", false},
      {"one\ntwo", "one\ntwo", true},
      {"one\r\ntwo\rthree\r\n", "one\ntwo\nthree", true},
      {"one\n\n", "one\n", true},
      {"a\nb;", "a\nb\\;", true},
  };
  std::vector<std::string> buffers;
  for (const Case& c : cases) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    ASSERT_TRUE(Manager(HostOf(fakeExec), Server{}).TypeText(ctx_, "a.b", c.Text)) << c.Text;
    ASSERT_EQ(fakeExec->Calls().size(), 1u);
    Lines args = fakeExec->Calls()[0].Args;
    Lines want;
    if (c.Pasted) {
      ASSERT_GE(args.size(), 3u);
      // The name differs from call to call, so it is read from the arguments, checked against the
      // pattern and then expected in both set-buffer and paste-buffer.
      const std::string name = args[2];
      EXPECT_TRUE(std::regex_match(name, buffer)) << name;
      buffers.push_back(name);
      // The ";" arguments standing alone separate tmux commands within the one call; -d deletes
      // the buffer once it is pasted.
      want = {"set-buffer", "-b", name, "--", c.Typed, ";",         "paste-buffer",
              "-p",         "-d", "-b", name, "-t",    "=qel_a_b:", ";"};
    } else if (!c.Typed.empty()) {
      // With -l the word "Enter" is typed as five letters, which is why the real Enter needs a
      // second send-keys without that flag.
      want = {"send-keys", "-t", "=qel_a_b:", "-l", "--", c.Typed, ";"};
    }
    want.insert(want.end(), {"send-keys", "-t", "=qel_a_b:", "Enter"});
    EXPECT_EQ(args, want) << c.Text;
  }
  // Sorting puts equal names side by side, so std::unique returns the end only when no name was
  // used twice.
  std::sort(buffers.begin(), buffers.end());
  EXPECT_EQ(std::unique(buffers.begin(), buffers.end()), buffers.end()) << "a buffer per call";
}

TEST_F(SendKeysTest, TypeTextFailures) {
  struct Case {
    std::string Text, Word;
  };
  // The error names the command that matches the form of the text: several lines report
  // paste-buffer, although that call begins with set-buffer.
  for (const Case& c : {Case{"y", "send-keys"}, Case{"a\nb", "paste-buffer"}}) {
    auto fakeExec = std::make_shared<FakeExecutor>();
    Manager mgr(HostOf(fakeExec), Server{});
    // The empty argument list matches both the typed and the pasted form of the call.
    fakeExec->Expect("tmux", {}, exec::Result{"", "can't find session: =qel_x:\n", 1});
    auto done = mgr.TypeText(ctx_, "x", c.Text);
    ASSERT_FALSE(done) << c.Text;
    EXPECT_EQ(done.error().Message(),
              "tmux " + c.Word + " failed (exit 1): can't find session: =qel_x:\n");
    Error cause("spawn failed");
    fakeExec->ExpectError("tmux", {}, cause);
    done = mgr.TypeText(ctx_, "x", c.Text);
    ASSERT_FALSE(done) << c.Text;
    EXPECT_EQ(done.error().Message(), "tmux " + c.Word + ": spawn failed");
    EXPECT_TRUE(done.error().Is(cause));
  }
}

}  // namespace
}  // namespace corvalith::tmux
