// A small program model for the runtime's end-to-end tests. Its view shows
// the last window size, the last key or mouse event and the notes that
// commands delivered; keys trigger the runtime's features:
//   q quit, c a background command, b a batch of two, t a timer, l a command
//   that answers once Late opens, x a child program (exit 3), m a missing program,
//   i a child program that sends the runtime SIGINT, e an uncaught
//   exception, ! a crash signal, s exit() from inside Update, a attaching
//   to the program in AttachArgv, w a window title (with control
//   characters to be left out), g the bell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "term/program.h"

namespace corvalith::term::testing {

struct Note {
  std::string Text;
};

using DemoMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, Note>;
using DemoCmd = Cmd<DemoMsg>;

// A latch that commands wait at until it opens. A command also holds one
// of its tokens, so that a test can wait until the command is gone, which
// is after the runtime took (or dropped) its message.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    changed_.wait(lock, [this] { return open_; });
  }
  // A token; the latch must outlive it.
  std::shared_ptr<void> Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    ++held_;
    return std::shared_ptr<void>(this, [](Latch* latch) {
      std::lock_guard<std::mutex> released(latch->mu_);
      --latch->held_;
      latch->changed_.notify_all();
    });
  }
  // Waits until every token is gone, at most `timeout`; whether they are.
  bool WaitReleased(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, timeout, [this] { return held_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int held_ = 0;
};

class DemoModel : public Model<DemoMsg> {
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
  // What the l command waits for and holds a token of.
  std::shared_ptr<Latch> Late = std::make_shared<Latch>();

  DemoCmd Init() override {
    return DemoCmd::Tick(std::chrono::milliseconds(1), [](auto) { return Note{"init"}; });
  }

  DemoCmd Update(const DemoMsg& msg) override {
    ++Updates;
    if (const auto* s = std::get_if<WindowSizeMsg>(&msg)) {
      Size = std::to_string(s->Width) + "x" + std::to_string(s->Height);
    } else if (const auto* m = std::get_if<MouseMsg>(&msg)) {
      Last = "mouse " + std::to_string(m->X) + "," + std::to_string(m->Y);
    } else if (const auto* n = std::get_if<Note>(&msg)) {
      Notes += (Notes.empty() ? "" : ",") + n->Text;
    } else if (const auto* k = std::get_if<KeyMsg>(&msg)) {
      Last = k->Name;
      return OnKey(k->Name);
    }
    return {};
  }

  std::string View() override {
    if (Quitting) return "";
    return "size " + Size + "\nkey " + Shown(Last) + "\nnotes " + Notes + ".";
  }

 private:
  // A long key (a large paste) as its start, its length and its end.
  static std::string Shown(const std::string& key) {
    constexpr size_t kEnds = 12;
    if (key.size() <= 60) return key;
    return key.substr(0, kEnds) + "...(" + std::to_string(key.size() - 2 * kEnds) + ")..." +
           key.substr(key.size() - kEnds);
  }

  DemoCmd OnKey(const std::string& name) {
    if (name == "q") {
      Quitting = true;
      return DemoCmd::Quit();
    }
    if (name == "c") {
      return [] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Note{"cmd"};
      };
    }
    if (name == "b")
      return DemoCmd::Batch({[] { return Note{"one"}; }, {}, [] { return Note{"two"}; }});
    if (name == "t") {
      return DemoCmd::Tick(std::chrono::milliseconds(30), [](auto) { return Note{"tick"}; });
    }
    if (name == "l") {
      return [late = Late, token = Late->Hold()] {
        late->Wait();
        return Note{"late"};
      };
    }
    if (name == "x") return Exec({"sh", "-c", "printf child-was-here; exit 3"});
    if (name == "m") return Exec({"/nonexistent/program"});
    if (name == "i") return Exec({"sh", "-c", "kill -INT $PPID; kill -QUIT $PPID; exit 4"});
    if (name == "e") throw std::runtime_error("boom");
    if (name == "!") std::raise(SIGSEGV);
    if (name == "s") std::exit(7);
    if (name == "w") return DemoCmd::Title(kTitle);
    if (name == "g") return DemoCmd::Bell();
    if (name == "a") {
      return DemoCmd::Attach(
          AttachArgv,
          [](AttachEnd end) {
            const Expected<int>& r = end.Status;
            return Note{r ? "attach exit " + std::to_string(*r)
                          : "attach error " + r.error().Message()};
          },
          Attach);
    }
    return {};
  }

  static DemoCmd Exec(std::vector<std::string> argv) {
    return DemoCmd::Exec(std::move(argv), [](Expected<int> r) {
      return Note{r ? "exit " + std::to_string(*r) : "error " + r.error().Message()};
    });
  }
};

}  // namespace corvalith::term::testing
