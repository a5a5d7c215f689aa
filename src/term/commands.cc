/*
 * Builders here only wrap their arguments in a callable, so nothing happens until the returned Cmd
 * is carried out.
 */
#include "term/commands.h"

#include <thread>

namespace corvalith::term {
namespace internal {

Msg TickCommand::operator()() const {
  std::this_thread::sleep_for(Delay);
  // The clock is read after the sleep, so Fn gets the time of firing.
  return Fn ? Fn(std::chrono::system_clock::now()) : Msg{};
}

}  // namespace internal

Cmd Quit() { return internal::QuitCommand{}; }

Cmd Tick(std::chrono::milliseconds d,
         std::function<Msg(std::chrono::system_clock::time_point)> fn) {
  return internal::TickCommand{d, std::move(fn)};
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  // With nothing left the result is itself an empty Cmd, which an enclosing Batch drops in turn.
  if (kept.empty()) return {};
  return internal::BatchCommand{std::move(kept)};
}

Cmd SetTitle(std::string title) { return internal::TitleCommand{std::move(title)}; }

Cmd Bell() { return internal::BellCommand{}; }

Cmd ExecProcess(std::vector<std::string> argv, std::function<Msg(Expected<int>)> done) {
  return internal::ExecCommand{std::move(argv), std::move(done)};
}

}  // namespace corvalith::term
