// A small program model for the runtime's end-to-end tests. Its view shows
// the last window size, the last key or mouse event and the notes that
// commands delivered; keys trigger the runtime's features:
//   q quit, c a background command, b a batch of two, t a timer, l a command
//   that answers late, x a child program (exit 3), m a missing program,
//   i a child program that sends the runtime SIGINT, e an uncaught
//   exception, ! a crash signal, s exit() from inside Update, a attaching
//   to the program in AttachArgv, w a window title (with control
//   characters to be left out), g the bell.
#pragma once

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "term/program.h"

namespace corvalith::term::testing {

struct Note {
  std::string Text;
};

class DemoModel : public Model {
 public:
  // The title the w key sets, and what of it reaches the terminal.
  static constexpr const char* kTitle = "demo\x07 \x1b[31mtitle\n\xc2\x9b!";
  static constexpr const char* kShownTitle = "demo [31mtitle!";

  std::string Size = "none";
  std::string Last = "none";
  std::string Notes;
  int Updates = 0;
  bool Quitting = false;
  std::vector<std::string> AttachArgv;
  AttachOptions Attach;

  Cmd Init() override {
    return Tick(std::chrono::milliseconds(1), [](auto) { return Note{"init"}; });
  }

  Cmd Update(const Msg& msg) override {
    ++Updates;
    if (const auto* s = std::any_cast<WindowSizeMsg>(&msg)) {
      Size = std::to_string(s->Width) + "x" + std::to_string(s->Height);
    } else if (const auto* m = std::any_cast<MouseMsg>(&msg)) {
      Last = "mouse " + std::to_string(m->X) + "," + std::to_string(m->Y);
    } else if (const auto* n = std::any_cast<Note>(&msg)) {
      Notes += (Notes.empty() ? "" : ",") + n->Text;
    } else if (const auto* k = std::any_cast<KeyMsg>(&msg)) {
      Last = k->Name;
      return OnKey(k->Name);
    }
    return {};
  }

  std::string View() override {
    if (Quitting) return "";
    return "size " + Size + "\nkey " + Last + "\nnotes " + Notes + ".";
  }

 private:
  Cmd OnKey(const std::string& name) {
    if (name == "q") {
      Quitting = true;
      return Quit();
    }
    if (name == "c") {
      return [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Msg(Note{"cmd"});
      };
    }
    if (name == "b")
      return Batch({[] { return Msg(Note{"one"}); }, {}, [] { return Msg(Note{"two"}); }});
    if (name == "t") return Tick(std::chrono::milliseconds(30), [](auto) { return Note{"tick"}; });
    if (name == "l") {
      return [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return Msg(Note{"late"});
      };
    }
    if (name == "x") return Exec({"sh", "-c", "printf child-was-here; exit 3"});
    if (name == "m") return Exec({"/nonexistent/program"});
    if (name == "i") return Exec({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"});
    if (name == "e") throw std::runtime_error("boom");
    if (name == "!") std::raise(SIGSEGV);
    if (name == "s") std::exit(7);
    if (name == "w") return SetTitle(kTitle);
    if (name == "g") return Bell();
    if (name == "a") {
      return AttachProcess(
          AttachArgv,
          [](Expected<int> r) {
            return Note{r ? "attach exit " + std::to_string(*r)
                          : "attach error " + r.error().Message()};
          },
          Attach);
    }
    return {};
  }

  static Cmd Exec(std::vector<std::string> argv) {
    return ExecProcess(std::move(argv), [](Expected<int> r) {
      return Note{r ? "exit " + std::to_string(*r) : "error " + r.error().Message()};
    });
  }
};

}  // namespace corvalith::term::testing
