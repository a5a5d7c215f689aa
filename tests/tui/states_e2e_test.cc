// The states the real monitor reads from its agents' screens, with real
// tmux and git: stand-in agents show a prompt with a ticking clock, a
// yes/no question, a numbered choice, output that never stops, and an
// exit. Each is shown with its own glyph (colours off), each new state
// that needs the user is notified exactly once (the monitor's own output,
// recorded by tmux, holds one OSC 9 for it), and an answer typed with i
// reaches the agent.
#include <chrono>
#include <iostream>

#include "monitor_harness.h"

namespace corvalith::tui {
namespace {

// Where the monitor runs: in a pane of tmux, which it knows (TMUX set), or
// as if in a terminal of its own.
struct Seat {
  const char* Name;
  bool InsideTmux;
};
void PrintTo(const Seat& seat, std::ostream* os) { *os << seat.Name; }

class StatesE2ETest : public MonitorE2ETest, public ::testing::WithParamInterface<Seat> {
 protected:
  void SetUp() override {
    MonitorE2ETest::SetUp();
    const std::string base = base_.Path();
    // What a stand-in does follows the name of its worktree.
    testing::WriteFile(
        agent_,
        "#!/bin/sh\n"
        "base='" +
            base +
            "'\n"
            "case \"$(basename \"$PWD\")\" in\n"
            "  *-clock) echo 'agent with a clock'\n"
            "    while :; do printf '\\r[%s] ready> ' \"$(date +%H:%M:%S)\"; sleep 1; done ;;\n"
            "  *-ask) echo 'thinking'\n"
            "    while [ ! -e \"$base/ask-now\" ]; do sleep 0.1; done\n"
            "    printf 'About to delete build/\\nAllow this command? (y/n) '\n"
            "    read answer; echo \"answered: $answer\" >> \"$base/answers\"; echo \"ok: "
            "$answer\"\n"
            "    while :; do sleep 1; done ;;\n"
            "  *-choice) printf 'Pick how to go on:\\n\\n> 1. Yes\\n  2. No\\n'\n"
            "    read answer; while :; do sleep 1; done ;;\n"
            "  *-busy) i=0; while :; do i=$((i+1)); echo \"compiling unit $i\"; sleep 0.2; done "
            ";;\n"
            "  *-quits) echo running\n"
            "    while [ ! -e \"$base/quit-now\" ]; do sleep 0.1; done; echo bye; exit 3 ;;\n"
            "esac\n");
    std::filesystem::permissions(agent_, std::filesystem::perms::owner_all);
    monitorEnv_ = GetParam().InsideTmux ? "NO_COLOR=1" : "-u TMUX -u TMUX_PANE NO_COLOR=1";
  }

  // Creates instance `name` and waits for its row.
  void Make(const std::string& name) {
    Keys({"n"});
    ASSERT_TRUE(WaitScreen("Enter instance name:"));
    Literal(name);
    Keys({"Enter"});
    ASSERT_TRUE(WaitFor([&] {
      return Screen().find(" " + name) != std::string::npos &&
             Screen().find("Enter instance name:") == std::string::npos;
    })) << Screen();
  }
  // Whether the list shows `name` with `glyph`.
  bool Shows(const std::string& glyph, const std::string& name) const {
    return Screen().find(glyph + " " + name) != std::string::npos;
  }
  // Waits until the row of `name` shows `glyph`; the time it took.
  std::chrono::milliseconds WaitGlyph(const std::string& glyph, const std::string& name) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return Shows(glyph, name); })) << glyph << " " << name << "\n"
                                                             << Screen();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  }
  // How often the monitor's output notified `text` (OSC 9; inside tmux
  // wrapped for its passthrough, the ESC doubled).
  int Notified(const std::string& text) const {
    const std::string out = ReadFile(base_ / "monitor.out");
    const std::string sequence = "]9;corvalith: " + text + "\a";  // the whole text
    int count = 0;
    for (std::size_t at = out.find(sequence); at != std::string::npos;
         at = out.find(sequence, at + 1)) {
      ++count;
    }
    return count;
  }
};

TEST_P(StatesE2ETest, EveryStateShowsAndIsNotifiedOnce) {
  const bool inside = GetParam().InsideTmux;
  StartMonitor(30, "--build-command ''");
  ASSERT_TRUE(WaitScreen("No instances."));
  // The monitor's own output, as tmux receives it.
  tmux_.Tmux({"pipe-pane", "-o", "-t", "=mon:", "cat >> '" + (base_ / "monitor.out") + "'"});
  // Inside tmux it lets its own pane pass notifications through, and no
  // other.
  EXPECT_EQ(tmux_.Tmux({"show-options", "-p", "-v", "-t", "=mon:", "allow-passthrough"}),
            inside ? "on\n" : "");
  EXPECT_EQ(tmux_.Tmux({"show-options", "-g", "-w", "-v", "allow-passthrough"}), "off\n");

  for (const char* name : {"clock", "ask", "choice", "busy", "quits"}) Make(name);
  // The clock ticks in the prompt line: waiting all the same.
  WaitGlyph("◐", "clock");
  WaitGlyph("◆", "choice");
  WaitGlyph("●", "busy");

  // A question appears, and the agent ends: each shows within a second or
  // two.
  testing::WriteFile(base_ / "ask-now", "");
  const auto asked = WaitGlyph("◆", "ask");
  // Outside tmux its terminal tells it of the focus: it has none, so it
  // tells of the selected agent too. (tmux, standing in for the terminal,
  // says it has whenever its panes change: it counts the monitor's own
  // tmux client as looking.)
  if (!inside) tmux_.Tmux({"send-keys", "-t", "=mon:", "-H", "1b", "5b", "4f"});
  testing::WriteFile(base_ / "quit-now", "");
  const auto exited = WaitGlyph("■", "quits");
  std::cout << "[ figures ] asking shown after " << asked.count() << " ms, exited after "
            << exited.count() << " ms\n";

  // Some more checks go by (the clock, selected, ticks in the Preview, and
  // each frame adds to the monitor's output): nothing is notified again,
  // and the busy agent stays at work.
  Keys({"k", "k", "k", "k"});
  for (int i = 0; i < 6; ++i) {
    const std::string before = ReadFile(base_ / "monitor.out");
    ASSERT_TRUE(WaitFor([&] { return ReadFile(base_ / "monitor.out").size() > before.size(); }));
  }
  EXPECT_TRUE(Shows("◐", "clock")) << Screen();
  EXPECT_TRUE(Shows("●", "busy")) << Screen();
  EXPECT_EQ(Notified("clock waits for you"), 1);
  EXPECT_EQ(Notified("ask asks: Allow this command? (y/n)"), 1);
  EXPECT_EQ(Notified("choice asks: Pick how to go on:"), 1);
  // (tmux may miss an exit status: then none is told.)
  EXPECT_EQ(Notified("quits exited with status 3") + Notified("quits exited"), 1);
  EXPECT_EQ(Notified("busy"), 0);
  // Wrapped for tmux's passthrough only inside tmux.
  EXPECT_EQ(ReadFile(base_ / "monitor.out").find("\x1bPtmux;") != std::string::npos, inside);

  // The answer, typed without attaching, into the second row.
  Keys({"j"});
  Keys({"i"});
  ASSERT_TRUE(WaitScreen("Allow this command? (y/n)")) << Screen();
  ASSERT_TRUE(WaitScreen("It asks a yes/no question:")) << Screen();
  Literal("y");
  Keys({"Enter"});
  EXPECT_TRUE(WaitFor([&] { return ReadFile(base_ / "answers") == "answered: y\n"; }))
      << ReadFile(base_ / "answers");
  EXPECT_TRUE(WaitFor([&] { return !Shows("◆", "ask"); })) << Screen();
}

INSTANTIATE_TEST_SUITE_P(Seats, StatesE2ETest,
                         ::testing::Values(Seat{"InsideTmux", true}, Seat{"OutsideTmux", false}),
                         [](const auto& p) { return std::string(p.param.Name); });

}  // namespace
}  // namespace corvalith::tui
