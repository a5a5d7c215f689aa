// The full-screen terminal program runtime in the model–update–view style.
//
// An application is a Model over its own message type M: Init yields the
// first command, Update turns one message into a change of the model and at
// most one command, and View draws the whole screen as text, lines
// separated by '\n'. The runtime's own messages (KeyMsg, MouseMsg,
// WindowSizeMsg) reach Update as an M made from them, so M must be
// constructible from each (a std::variant holding them is); focus reports
// (FocusMsg) reach only a model whose M can be made from one. Commands are
// values, Cmd<M>: a closed set of what the runtime can do for the model
// (run a task in the background, start several commands, set a timer, set
// the title, ring the bell, show a desktop notification, hand the terminal
// to a program or attach to one, quit), so that a test looks into a
// command instead of running it.
//
// Run owns the terminal for its duration: it puts it in raw mode on the
// alternate screen with mouse reports, bracketed paste and, when asked,
// focus reports, delivers key, mouse, focus and window-size messages, runs
// commands, redraws after every message that changed the view
// (Model::ViewChanged), and gives the terminal back as it was on every way
// out (quit, signals, crashes, uncaught exceptions, exit()).
//
// Threading: Init, Update and View run only on the thread that called Run,
// one message at a time. Tasks run on a few detached worker threads (four
// at most; further tasks wait in a queue for one to be free); their
// messages are queued and handed to Update on the loop thread. Run does not
// wait for background work when it returns: tasks still running finish on
// their own and their messages are dropped, and tasks not yet started
// never start. Only one Run may be active in a process at a time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "term/notify.h"

namespace corvalith::term {

// A key press. Name is the key's name: a printable character names itself
// ("a", "D", " ", "é"), special keys have names such as "up", "enter", "esc",
// "backspace", "tab", "ctrl+c", "shift+up", "f5", a key pressed with Alt is
// "alt+" followed by its own name, and a paste is "[" + text + "]". The
// Backspace key is "backspace" (DEL, what most terminals send), or
// "ctrl+h" on terminals set to send BS, which Ctrl+Backspace and Ctrl+H
// send too. Text is the characters typed: the character for printable keys
// (also with Alt), the pasted text for a paste, and "" for special keys.
struct KeyMsg {
  std::string Name;
  std::string Text;
};

enum class MouseButton {
  None,
  Left,
  Middle,
  Right,
  WheelUp,
  WheelDown,
  WheelLeft,
  WheelRight,
  Backward,
  Forward
};
enum class MouseAction { Press, Release, Motion };

// A mouse report. X and Y are zero-based cell column and row.
struct MouseMsg {
  int X = 0;
  int Y = 0;
  MouseButton Button = MouseButton::None;
  MouseAction Action = MouseAction::Press;
  bool Shift = false, Alt = false, Ctrl = false;
};

// The terminal's size in cells; sent when Run starts, after every resize and
// after an Exec or an Attach returns.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// The terminal window gained (Focused) or lost the keyboard focus. Sent
// only with Options::FocusReports and only as the terminal reports it:
// until a first report comes, whether the window has focus is unknown
// (inside tmux a pane gets reports only with tmux's focus-events on).
struct FocusMsg {
  bool Focused = true;
};

// How an Attach runs its program.
struct AttachOptions {
  // Variables of this process's environment the program does not get. TMUX
  // is left out so that a tmux client started from inside tmux connects as
  // a client of its own instead of refusing to nest.
  std::vector<std::string> UnsetEnv = {"TMUX"};
  // How long the program has after SIGTERM to end, when a shutdown signal
  // ends it, before SIGKILL.
  std::chrono::milliseconds Grace{250};
};

// How an attached program ended, for an Attach's done.
struct AttachEnd {
  // The program's exit status (its exit code, or 128 + the signal number;
  // a tmux client's is 0 when the user detached), or why it could not run.
  Expected<int> Status = 0;
  // The last line of text the program wrote on its standard error
  // (LastLineOf, term/attach.h): a tmux client that cannot attach says why
  // there ("can't find session: qel_x", "no server running on
  // /tmp/tmux-501/default"). Empty when it wrote none or could not run.
  std::string LastLine;
};

// --- Commands ----------------------------------------------------------------

template <class M>
struct Cmd;

// A callable F that a command calls with Args to learn its message: it
// returns one of the messages an M is made from (a KeyMsg, or any other
// alternative of a std::variant M), or a std::optional<M>, std::nullopt
// when it has nothing to tell. One that returns M itself is refused: in a
// callable declared to return M, a `return {}` would not be "nothing" but a
// message, M's first alternative (for a variant that starts with KeyMsg, a
// key press with no name).
template <class F, class M, class... Args>
concept MessageCallable =
    std::is_invocable_r_v<std::optional<M>, F&, Args...> &&
    !std::is_same_v<std::remove_cvref_t<std::invoke_result_t<F&, Args...>>, M>;

template <class M, class... Args>
class MessageFn;

// A MessageCallable that a MessageFn wraps: any but a MessageFn of the same
// kind, which is copied instead.
template <class F, class M, class... Args>
concept MessageFnSource = !std::is_same_v<std::remove_cvref_t<F>, MessageFn<M, Args...>> &&
                          MessageCallable<F, M, Args...>;

// The callable of a command that yields a message of the model's: a task's
// work, a timer's firing, what follows an Exec or an Attach. It is made
// from a MessageCallable (none by default) and is called as one that
// returns std::optional<M>.
template <class M, class... Args>
class MessageFn {
 public:
  MessageFn() = default;
  template <MessageFnSource<M, Args...> F>
  MessageFn(F&& fn) : fn_(std::forward<F>(fn)) {}

  std::optional<M> operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }
  // Whether there is a callable.
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  std::function<std::optional<M>(Args...)> fn_;
};

// Runs Run in a background task; the message it returns goes to Update.
template <class M>
struct Task {
  MessageFn<M> Run;
};

// Starts every command of the list at once; each yields its own message.
template <class M>
struct Batch {
  std::vector<Cmd<M>> Cmds;
};

// A one-shot timer: after Delay, Fire is called on the loop thread with the
// firing time and its message goes to Update. A timer still pending when
// Run returns never fires.
template <class M>
struct Tick {
  std::chrono::milliseconds Delay{0};
  MessageFn<M, std::chrono::system_clock::time_point> Fire;
};

// Sets the terminal window's title (OSC 2), in order with the messages
// before it; control characters and invalid UTF-8 in Title are left out.
// The title the terminal had before Run is put back on every way out, and
// the title given is set again whenever the runtime takes the screen back
// (after an Exec, an Attach or a suspend). Yields no message.
struct SetTitle {
  std::string Title;
};

// Rings the terminal's bell (BEL), in order with the messages before it.
// Yields no message.
struct Bell {};

// Shows a desktop notification of Title and Body, in order with the
// messages before it, in the protocol Options::Notifications names (through
// tmux's passthrough with Options::NotifyThroughTmux); with
// NotifyProtocol::None nothing is written. Control characters and invalid
// UTF-8 in either are left out (NotificationSequence, term/notify.h).
// Yields no message.
struct Notify {
  std::string Title;
  std::string Body;
};

// Hands the terminal to a child program (Argv, no shell, stdio on the
// terminal) after tearing the screen down; when it exits, re-enters (raw
// mode, alternate screen, modes), re-queries the size (sending a
// WindowSizeMsg), repaints fully, and delivers Done(exit status or error).
// The exit status is the child's exit code, or 128 + the signal number when
// a signal ended it. While the child runs the runtime reads nothing from the
// terminal and ignores SIGINT and SIGQUIT.
template <class M>
struct Exec {
  std::vector<std::string> Argv;
  MessageFn<M, Expected<int>> Done;
};

// Hands the terminal to a program that shows itself full screen, e.g.
// {"tmux", "attach-session", "-t", "=NAME:"}, as an Exec does (screen torn
// down, cooked mode, the program's standard input and output on the
// terminal, SIGINT and SIGQUIT ignored by the runtime meanwhile), with this
// process's environment minus Options.UnsetEnv and the program's standard
// error kept for Done. The program itself handles the keyboard, the
// terminal's resizes and the way back (a tmux client detaches on its own
// keys). When it ends, modes it may have left on the terminal are switched
// off, input typed meanwhile is discarded, the runtime re-enters as after
// an Exec (WindowSizeMsg, full repaint) and delivers Done(how it ended).
// Meanwhile the runtime's loop reads nothing from the terminal, background
// results wait for the loop and timers fire after it; a shutdown signal
// (SIGTERM, SIGHUP) ends the program first and then the runtime as usual.
template <class M>
struct Attach {
  std::vector<std::string> Argv;
  MessageFn<M, AttachEnd> Done;
  AttachOptions Options;
};

// Ends Run, in order with the messages before it: the terminal is restored
// and Run returns.
struct Quit {};

// One of the alternatives of Cmd<M> (as a value or a reference).
template <class C, class M, class V = std::remove_cvref_t<C>>
concept CommandOf =
    std::is_same_v<V, Task<M>> || std::is_same_v<V, Batch<M>> || std::is_same_v<V, Tick<M>> ||
    std::is_same_v<V, SetTitle> || std::is_same_v<V, Bell> || std::is_same_v<V, Notify> ||
    std::is_same_v<V, Exec<M>> || std::is_same_v<V, Attach<M>> || std::is_same_v<V, Quit>;

// A callable that makes a Task of Cmd<M>: a MessageCallable without
// arguments.
template <class F, class M>
concept TaskOf =
    !CommandOf<F, M> && !std::is_same_v<std::remove_cvref_t<F>, Cmd<M>> && MessageCallable<F, M>;

// One command of a model whose messages are M: none (the default), or one
// of the alternatives above, which convert to it. A callable that returns
// one of M's messages or a std::optional of M (a MessageCallable) converts
// to a Task. A command is a value to look into: a test finds what it holds
// with std::get_if<term::Batch<M>>(&cmd.Value) and the like, and runs a
// task's Run or a timer's Fire itself.
template <class M>
struct Cmd {
  using Variant =
      std::variant<std::monostate, term::Task<M>, term::Batch<M>, term::Tick<M>, term::SetTitle,
                   term::Bell, term::Notify, term::Exec<M>, term::Attach<M>, term::Quit>;
  using Time = std::chrono::system_clock::time_point;

  Variant Value;

  Cmd() = default;
  template <CommandOf<M> C>
  Cmd(C&& command) : Value(std::forward<C>(command)) {}
  template <TaskOf<M> F>
  Cmd(F&& run) : Value(term::Task<M>{std::forward<F>(run)}) {}

  // Whether there is a command.
  explicit operator bool() const { return !std::holds_alternative<std::monostate>(Value); }

  static Cmd Task(MessageFn<M> run) { return Cmd(term::Task<M>{std::move(run)}); }
  // The commands of `cmds` that are not none, at once; none when all are.
  static Cmd Batch(std::vector<Cmd> cmds) {
    std::vector<Cmd> kept;
    for (Cmd& c : cmds) {
      if (c) kept.push_back(std::move(c));
    }
    if (kept.empty()) return {};
    return Cmd(term::Batch<M>{std::move(kept)});
  }
  static Cmd Tick(std::chrono::milliseconds delay, MessageFn<M, Time> fire) {
    return Cmd(term::Tick<M>{delay, std::move(fire)});
  }
  static Cmd Title(std::string title) { return Cmd(term::SetTitle{std::move(title)}); }
  static Cmd Bell() { return Cmd(term::Bell{}); }
  static Cmd Notify(std::string title, std::string body) {
    return Cmd(term::Notify{std::move(title), std::move(body)});
  }
  static Cmd Exec(std::vector<std::string> argv, MessageFn<M, Expected<int>> done) {
    return Cmd(term::Exec<M>{std::move(argv), std::move(done)});
  }
  static Cmd Attach(std::vector<std::string> argv, MessageFn<M, AttachEnd> done,
                    AttachOptions options = {}) {
    return Cmd(term::Attach<M>{std::move(argv), std::move(done), std::move(options)});
  }
  static Cmd Quit() { return Cmd(term::Quit{}); }
};

// --- The model and Run ---------------------------------------------------------

template <class M>
class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd<M> Init() = 0;
  // Mutates the model in place; returns the next command or none.
  virtual Cmd<M> Update(const M& msg) = 0;
  virtual std::string View() = 0;
  // Whether the last Update may have changed what View draws; asked once
  // after every Update. The runtime composes no frame for Updates that did
  // not (it still draws after a resize and whenever it takes the screen
  // back). By default every Update did: a model that says false must be
  // sure, as a frame left out leaves the screen wrong until the next one,
  // while one too many only costs its time.
  virtual bool ViewChanged() const { return true; }
};

struct Options {
  // Draw on the alternate screen. When false the frame is drawn in place
  // from the cursor's line and stays on the screen after Run returns.
  bool AltScreen = true;
  // Mouse reports of presses, releases, wheel and motion with a button held.
  bool MouseCellMotion = true;
  // Pasted text arrives as one key (bracketed paste).
  bool BracketedPaste = true;
  // The terminal reports when its window gains or loses focus (mode 1004,
  // switched on whenever Run takes the screen and off on every way out),
  // delivered as FocusMsg. When false, such reports are dropped.
  bool FocusReports = false;

  // How Notify commands reach the desktop: the protocol of the terminal the
  // user sees (ChooseNotifyProtocol, term/notify.h), None to write nothing,
  // and whether to wrap them for tmux's passthrough (the program runs in a
  // tmux pane with allow-passthrough on).
  NotifyProtocol Notifications = NotifyProtocol::None;
  bool NotifyThroughTmux = false;

  // The terminal's file descriptors. -1 (the default) means fds 0 and 1 when
  // both are terminals, otherwise the controlling terminal (/dev/tty). Given
  // descriptors are used as they are and never closed; when they are not a
  // terminal, raw mode is skipped and the size falls back to FallbackSize.
  int InputFd = -1;
  int OutputFd = -1;

  // Size assumed when the terminal cannot report one.
  int FallbackWidth = 80;
  int FallbackHeight = 24;

  // How long an ESC (or an unfinished escape sequence) waits for the rest of
  // a sequence before it counts as the Esc key.
  std::chrono::milliseconds EscapeDelay{50};

  // Frame cap; the newest view is always drawn, intermediate ones may be
  // skipped.
  int MaxFps = 60;

  // Install handlers for SIGWINCH, SIGINT, SIGTERM, SIGHUP, SIGQUIT,
  // SIGTSTP, SIGCONT and the crash signals while Run is active.
  bool HandleSignals = true;

  // On SIGINT, SIGTERM, SIGHUP or SIGQUIT, restore the terminal and return
  // from Run with an error that EndedBySignal recognises, instead of ending
  // the process, so that the caller can finish its work first (and then
  // call ExitBySignal).
  bool ReturnOnSignal = false;
};

// Runs the program until a Quit. Fails when the terminal cannot be set up
// or its I/O fails. On SIGINT, SIGTERM, SIGHUP or SIGQUIT the terminal is
// restored and the process ends with the signal's conventional status, or,
// with Options::ReturnOnSignal, Run returns the error described there.
template <class M>
Expected<void> Run(Model<M>& model, const Options& options);

// The shutdown signal that ended Run, when `err` says Run returned because
// of one.
std::optional<int> EndedBySignal(const Error& err);

// Ends the process as signal `sig` would by default (re-raised with its
// default action; exit status 128 + sig should it not end the process).
[[noreturn]] void ExitBySignal(int sig);

// --- The runtime's core ------------------------------------------------------
//
// Run hands the model to the event loop, which is compiled once for every
// application: it sees the model's commands and messages with the message
// type erased. A Step is a command of the model's; a Delivery is one of the
// model's messages on its way to Update: calling it (on the loop thread
// only) hands the message over and returns the Step that Update made of
// it. Applications use the typed API above.
namespace core {

struct Step;
// An empty Delivery is no message.
using Delivery = std::function<Step()>;

// One command, as the alternatives of Cmd<M> with M erased.
struct Step {
  struct Task {
    std::function<Delivery()> Run;  // runs on a worker thread
  };
  struct Batch {
    std::vector<Step> Steps;
  };
  struct Tick {
    std::chrono::milliseconds Delay{0};
    std::function<Delivery(std::chrono::system_clock::time_point)> Fire;
  };
  struct Exec {
    std::vector<std::string> Argv;
    std::function<Delivery(Expected<int>)> Done;
  };
  struct Attach {
    std::vector<std::string> Argv;
    std::function<Delivery(AttachEnd)> Done;
    AttachOptions Options;
  };

  std::variant<std::monostate, Task, Batch, Tick, SetTitle, Bell, Notify, Exec, Attach, Quit> Value;
};

// The messages the runtime itself sends.
using RuntimeMsg = std::variant<KeyMsg, MouseMsg, WindowSizeMsg, FocusMsg>;

// A model as the loop drives it.
class Program {
 public:
  virtual ~Program() = default;
  virtual Step Init() = 0;
  // Update of one of the runtime's own messages.
  virtual Step Receive(RuntimeMsg msg) = 0;
  virtual std::string View() = 0;
  // Model::ViewChanged, after the last message handed over.
  virtual bool ViewChanged() const { return true; }
};

// Run of `program`.
Expected<void> Run(Program& program, const Options& options);

// A Model<M> as the loop sees it: its commands and messages with M erased.
// A message of the model's becomes a Delivery that hands it to Update. A
// FocusMsg reaches Update only when M can be made from one; for other
// models it is dropped.
// Deliveries are made on worker threads too, where the model may be gone
// already (Run returned): making one touches nothing of the model, and only
// the loop calls one.
template <class M>
class ModelProgram final : public Program {
 public:
  static_assert(std::is_constructible_v<M, KeyMsg> && std::is_constructible_v<M, MouseMsg> &&
                    std::is_constructible_v<M, WindowSizeMsg>,
                "the model's message type must be constructible from the runtime's messages");

  explicit ModelProgram(Model<M>& model) : model_(model) {}

  Step Init() override { return Erase(this, model_.Init()); }
  Step Receive(RuntimeMsg msg) override {
    return std::visit(
        [this](auto& m) -> Step {
          using R = std::remove_cvref_t<decltype(m)>;
          if constexpr (std::is_constructible_v<M, R>) {
            return Erase(this, model_.Update(M(std::move(m))));
          } else {
            return {};
          }
        },
        msg);
  }
  std::string View() override { return model_.View(); }
  bool ViewChanged() const override { return model_.ViewChanged(); }

 private:
  static Delivery Deliver(ModelProgram* self, std::optional<M> msg) {
    if (!msg) return {};
    return [self, m = std::move(*msg)] { return Erase(self, self->model_.Update(m)); };
  }

  static Step Erase(ModelProgram* self, Cmd<M> cmd) {
    return std::visit(
        [self](auto& c) -> Step {
          using C = std::remove_cvref_t<decltype(c)>;
          if constexpr (std::is_same_v<C, std::monostate>) {
            return {};
          } else if constexpr (std::is_same_v<C, Task<M>>) {
            return Step{Step::Task{[self, run = std::move(c.Run)]() -> Delivery {
              return run ? Deliver(self, run()) : Delivery{};
            }}};
          } else if constexpr (std::is_same_v<C, Batch<M>>) {
            Step::Batch steps;
            steps.Steps.reserve(c.Cmds.size());
            for (Cmd<M>& each : c.Cmds) steps.Steps.push_back(Erase(self, std::move(each)));
            return Step{std::move(steps)};
          } else if constexpr (std::is_same_v<C, Tick<M>>) {
            return Step{Step::Tick{c.Delay, [self, fire = std::move(c.Fire)](
                                                std::chrono::system_clock::time_point at) {
                                     return fire ? Deliver(self, fire(at)) : Delivery{};
                                   }}};
          } else if constexpr (std::is_same_v<C, Exec<M>>) {
            return Step{Step::Exec{
                std::move(c.Argv), [self, done = std::move(c.Done)](Expected<int> status) {
                  return done ? Deliver(self, done(std::move(status))) : Delivery{};
                }}};
          } else if constexpr (std::is_same_v<C, Attach<M>>) {
            return Step{Step::Attach{std::move(c.Argv),
                                     [self, done = std::move(c.Done)](AttachEnd end) {
                                       return done ? Deliver(self, done(std::move(end)))
                                                   : Delivery{};
                                     },
                                     std::move(c.Options)}};
          } else {
            // SetTitle, Bell, Notify and Quit are the same for every model.
            return Step{std::move(c)};
          }
        },
        cmd.Value);
  }

  Model<M>& model_;
};

}  // namespace core

template <class M>
Expected<void> Run(Model<M>& model, const Options& options) {
  core::ModelProgram<M> program(model);
  return core::Run(program, options);
}

}  // namespace corvalith::term
