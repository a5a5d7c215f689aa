// Keys typed ahead: while a typed name is being checked, and while the
// monitor's start-up (the repository root, the saved list) is worked out.
// The bytes go through the terminal's key decoder in one read, as a quick
// typist's or a script's keys arrive, and the keys it yields go to the
// monitor one by one, as the runtime hands them over.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_fixture.h"
#include "term/input.h"

namespace corvalith::tui {
namespace {

class TypeAheadTest : public AppTest {
 protected:
  // The bytes in one read: what the runtime hands over for them.
  void Read(const std::string& bytes) {
    term::InputDecoder decoder;
    std::vector<term::InputMsg> msgs = decoder.Feed(bytes);
    for (term::InputMsg& m : decoder.Flush()) msgs.push_back(std::move(m));
    for (const term::InputMsg& m : msgs) {
      commands_.push_back(std::visit([this](const auto& in) { return app_->Update(in); }, m));
    }
  }

  // The check of the name shown is answered: the name is free.
  Cmd Free() {
    EXPECT_TRUE(S().Open.Checking) << "no name is being checked";
    return Send(NameCheckedMsg{S().Open.Input, std::optional<std::string>()});
  }

  // Whether `cmd` is, or holds, the runtime's quit command.
  static bool Quits(const Cmd& cmd) {
    if (std::holds_alternative<term::Quit>(cmd.Value)) return true;
    if (const auto* batch = std::get_if<term::Batch<Msg>>(&cmd.Value)) {
      for (const Cmd& c : batch->Cmds) {
        if (Quits(c)) return true;
      }
    }
    return false;
  }

  // A monitor whose start-up is `startup`, as the monitor command makes it:
  // its domain is the workspace the start-up opens.
  void MakeStartingApp(StartupFn startup) {
    Effects effects;
    auto store = std::make_shared<session::Store>(home_ / "state.json");
    effects.Saves = std::make_shared<session::SaveQueue>(store);
    effects.Creations = std::make_shared<CreationTracker>();
    app_ = std::make_unique<App>(InitialState("", "agent", style::Profile::NoColor), effects,
                                 std::move(startup));
  }

  std::vector<Cmd> commands_;  // what the keys read gave
};

// "x", Enter and "q" in one read: Enter asks whether x is free, q waits for
// the answer, and then x is made and the monitor quits. Before, q was typed
// into the name and x was never made.
TEST_F(TypeAheadTest, AKeyAfterEnterActsOnceTheNameIsChecked) {
  Resize(100, 30);
  Read("nx\rq");
  EXPECT_EQ(S().Open.Input, "x") << "q was typed into the name";
  EXPECT_FALSE(S().Quitting) << "q acted before the name was checked";
  const Cmd after = Free();
  EXPECT_EQ(Titles(), std::vector<std::string>{"x"});
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().Quitting);
  EXPECT_TRUE(Quits(after));
}

// Three quick "n NAME Enter" in one read make three instances, each name
// checked in turn.
TEST_F(TypeAheadTest, ThreeQuickCreationsMakeThreeInstances) {
  Resize(100, 30);
  Read("na\rnb\rnc\r");
  for (const char* name : {"a", "b", "c"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
    EXPECT_EQ(S().Open.Input, name);
    Free();
  }
  EXPECT_EQ(Titles(), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  EXPECT_TRUE(S().TypedAhead.empty());
}

// A refused name: the keys after its Enter edit it, as they would have had
// the answer come at once, and the next Enter checks the edited name.
TEST_F(TypeAheadTest, KeysAfterARefusedNameEditIt) {
  Resize(100, 30);
  Read("na b\r\x7f\x7f-b\r");
  EXPECT_EQ(S().Open.Input, "a b");
  Send(NameCheckedMsg{"a b", std::optional<std::string>("no spaces, please")});
  ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Input, "a-b");
  EXPECT_TRUE(S().Open.Checking) << "the Enter typed ahead checks the edited name";
  Free();
  EXPECT_EQ(Titles(), std::vector<std::string>{"a-b"});
}

// Esc and Ctrl+C act at once, also while the check runs, and what was
// typed after the Enter goes with the dialog; an Enter pressed twice is one.
TEST_F(TypeAheadTest, CancelActsAtOnceAndASecondEnterIsTheSameEnter) {
  Resize(100, 30);
  for (const char* cancel : {"\x1b", "\x03"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(cancel)));
    Read(std::string("nab\rcd") + cancel);
    EXPECT_EQ(S().Open.Kind, DialogKind::None);
    EXPECT_TRUE(S().TypedAhead.empty());
    EXPECT_FALSE(Send(NameCheckedMsg{"ab", std::optional<std::string>()}));
    EXPECT_TRUE(Titles().empty());
    EXPECT_FALSE(S().Quitting);
  }

  Read("nx\r\r");
  const Cmd create = Free();
  EXPECT_EQ(Titles(), std::vector<std::string>{"x"});
  EXPECT_EQ(S().Open.Kind, DialogKind::None);
  // Only the creation: the second Enter did not go on to attach.
  ASSERT_TRUE(create);
  EXPECT_FALSE(std::holds_alternative<term::Batch<Msg>>(create.Value));
  EXPECT_TRUE(attached_.empty());
}

// While the start-up is worked out the monitor shows that it loads and
// keeps the keys typed; once the root and the list are in, the list shows
// and the keys act, in order.
TEST_F(TypeAheadTest, KeysTypedDuringTheStartUpActOnceItIsDone) {
  MakeStartingApp([workspace = workspace_] {
    Startup startup;
    startup.Workspace = workspace;
    startup.Loaded = std::vector<session::Instance>{Started("first")};
    return startup;
  });
  const Cmd init = app_->Init();
  ASSERT_TRUE(init);
  EXPECT_TRUE(std::holds_alternative<term::Task<Msg>>(init.Value))
      << "only the start-up runs: no tick, no session check before the root is known";
  app_->Update(term::WindowSizeMsg{100, 30});
  EXPECT_TRUE(app_->Loading());
  EXPECT_TRUE(ScreenHas(kLoadingText)) << app_->View();
  EXPECT_FALSE(ScreenHas("No instances"));

  Read("nab");
  app_->Update(Mouse(5, 1));  // nothing to point at yet
  EXPECT_EQ(S().Open.Kind, DialogKind::None) << "a key acted before the start-up was done";

  // The start-up's result comes back from the background.
  const Msg started = RunTask(init);
  const Cmd after = app_->Update(started);
  EXPECT_FALSE(app_->Loading());
  EXPECT_EQ(S().ProjectRoot, "/src/app");
  EXPECT_EQ(app_->GetEffects().Domain, workspace_) << "the workspace opened is the domain";
  EXPECT_EQ(Titles(), std::vector<std::string>{"first"});
  ASSERT_EQ(S().Open.Kind, DialogKind::TextInput);
  EXPECT_EQ(S().Open.Input, "ab");
  EXPECT_TRUE(after) << "the monitor's first tick and session check start now";
  EXPECT_FALSE(ScreenHas(kLoadingText));
}

// A list that could not be read is told in a dialog, and the keys typed
// before it showed do not answer it unread.
TEST_F(TypeAheadTest, KeysTypedDuringTheStartUpDoNotAnswerTheLoadFailure) {
  MakeStartingApp([workspace = workspace_] {
    Startup startup;
    startup.Workspace = workspace;
    startup.Loaded = Fail(Error("state.json is not JSON; set aside as state.json.corrupt-1"));
    return startup;
  });
  const Cmd init = app_->Init();
  app_->Update(term::WindowSizeMsg{100, 30});
  Read("\r\rnx");
  app_->Update(RunTask(init));
  EXPECT_EQ(S().Open.Kind, DialogKind::Message);
  EXPECT_TRUE(ScreenHas("set aside")) << app_->View();
}

// A quit key typed first during the start-up quits at once; after another
// key it waits with it (here q is typed into the name).
TEST_F(TypeAheadTest, AQuitKeyTypedFirstDuringTheStartUpQuitsAtOnce) {
  auto startup = [workspace = workspace_] {
    Startup s;
    s.Workspace = workspace;
    return s;
  };
  for (const char* quit : {"q", "\x03"}) {
    SCOPED_TRACE(::testing::PrintToString(std::string(quit)));
    MakeStartingApp(startup);
    (void)app_->Init();
    app_->Update(term::WindowSizeMsg{100, 30});
    Read(quit);
    EXPECT_TRUE(S().Quitting);
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_TRUE(Quits(commands_[0]));
    EXPECT_EQ(app_->View(), "") << "the screen is emptied at quit";
    commands_.clear();
  }

  MakeStartingApp(startup);
  const Cmd init = app_->Init();
  app_->Update(term::WindowSizeMsg{100, 30});
  Read("nq");
  EXPECT_FALSE(S().Quitting);
  app_->Update(RunTask(init));
  EXPECT_EQ(S().Open.Input, "q");
  EXPECT_FALSE(S().Quitting);
}

}  // namespace
}  // namespace corvalith::tui
