// The commands the runtime itself knows: Quit, Tick, Batch, ExecProcess,
// SetTitle and Bell build callables of these types, and the program loop recognises them (by
// the callable's type) to carry them out on the loop thread instead of in a
// background task. Each still works when called as a plain Cmd: it then
// yields a message that the loop handles the same way.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "term/program.h"

namespace corvalith::term::internal {

struct QuitCommand {
  Msg operator()() const { return QuitMsg{}; }
};

using TickFn = std::function<Msg(std::chrono::system_clock::time_point)>;

// Fires on the loop thread; called as a plain Cmd it sleeps in the caller.
struct TickCommand {
  std::chrono::milliseconds Delay;
  TickFn Fn;
  Msg operator()() const;
};

// Asks the loop to start every command in the list.
struct BatchMsg {
  std::vector<Cmd> Cmds;
};
struct BatchCommand {
  std::vector<Cmd> Cmds;
  Msg operator()() const { return BatchMsg{Cmds}; }
};

// Asks the loop to hand the terminal to a child program.
struct ExecMsg {
  std::vector<std::string> Argv;
  std::function<Msg(Expected<int>)> Done;
};
struct ExecCommand {
  std::vector<std::string> Argv;
  std::function<Msg(Expected<int>)> Done;
  Msg operator()() const { return ExecMsg{Argv, Done}; }
};

// Asks the loop to set the window title.
struct TitleMsg {
  std::string Title;
};
struct TitleCommand {
  std::string Title;
  Msg operator()() const { return TitleMsg{Title}; }
};

// Asks the loop to ring the bell.
struct BellMsg {};
struct BellCommand {
  Msg operator()() const { return BellMsg{}; }
};

}  // namespace corvalith::term::internal
