// The full-screen terminal program runtime in the model–update–view style.
//
// An application is a Model: Init yields the first command, Update turns one
// message into a change of the model and at most one command, and View draws
// the whole screen as text, lines separated by '\n'. Run owns the terminal
// for its duration: it puts it in raw mode on the alternate screen with mouse
// reports and bracketed paste, delivers key, mouse and window-size messages,
// runs commands in background tasks, redraws after every message, and gives
// the terminal back as it was on every way out (quit, signals, crashes,
// uncaught exceptions, exit()).
//
// Threading: Init, Update and View run only on the thread that called Run,
// one message at a time. Commands run on a few detached worker threads (four
// at most; further commands wait in a queue for one to be free); their
// results are queued and handed to Update on the loop thread. Run does not
// wait for background work when it returns: commands still running finish
// on their own and their results are dropped, and commands not yet started
// never start. Only one Run may be active in a process at a time.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvalith::term {

// Any copyable message type.
using Msg = std::any;

// A command: runs in a background task; its result goes to Update. An empty
// Cmd means no command; an empty std::any result is dropped.
using Cmd = std::function<Msg()>;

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
// after ExecProcess or AttachProcess returns.
struct WindowSizeMsg {
  int Width = 0;
  int Height = 0;
};

// Ends Run: the terminal is restored and Run returns. Not passed to Update.
struct QuitMsg {};

// A command that yields QuitMsg.
Cmd Quit();

// A one-shot timer: after `d`, `fn` is called on the loop thread with the
// firing time and its result goes to Update. A timer still pending when Run
// returns never fires.
Cmd Tick(std::chrono::milliseconds d, std::function<Msg(std::chrono::system_clock::time_point)> fn);

// Runs several commands at once; each yields its own message. Empty commands
// in the list are skipped.
Cmd Batch(std::vector<Cmd> cmds);

// Sets the terminal window's title (OSC 2), in order with the messages
// before it; control characters and invalid UTF-8 in `title` are left out.
// The title the terminal had before Run is put back on every way out, and
// the title given is set again whenever the runtime takes the screen back
// (after ExecProcess, AttachProcess or a suspend). Yields no message.
Cmd SetTitle(std::string title);

// Rings the terminal's bell (BEL). Yields no message.
Cmd Bell();

// Hands the terminal to a child program (argv, no shell, stdio on the
// terminal) after tearing the screen down; when it exits, re-enters (raw
// mode, alternate screen, modes), re-queries the size (sending a
// WindowSizeMsg), repaints fully, and delivers done(exit status or error).
// The exit status is the child's exit code, or 128 + the signal number when
// a signal ended it. While the child runs the runtime reads nothing from the
// terminal and ignores SIGINT and SIGQUIT.
Cmd ExecProcess(std::vector<std::string> argv, std::function<Msg(Expected<int>)> done);

// How AttachProcess runs its program.
struct AttachOptions {
  // The byte that ends the attachment (Ctrl+Q); it is not passed on. A
  // control key is also recognised in the forms that extended keyboard
  // modes send for it (for Ctrl+Q "\x1b[113;5u" and "\x1b[27;5;113~") when
  // such a form arrives whole in one read. 0: no detach key.
  unsigned char DetachKey = 0x11;
  // Variables of this process's environment the program does not get. TMUX
  // is left out so that a tmux client started from inside tmux connects as
  // a client of its own instead of refusing to nest.
  std::vector<std::string> UnsetEnv = {"TMUX"};
  // How long the program has to end after each step of ending it (hang-up,
  // SIGHUP, SIGTERM; then SIGKILL).
  std::chrono::milliseconds Grace{250};
};

// Shows a program full screen through the runtime, e.g.
// {"tmux", "attach-session", "-t", "=NAME:"}: tears the screen down (raw
// mode stays on), runs `argv` (no shell) on a pseudo-terminal of the
// terminal's size with this process's environment minus opts.UnsetEnv, and
// passes every byte through both ways until the program ends or the user
// types the detach key. Resizes of the terminal resize the pseudo-terminal.
// On the detach key the program is ended gently (a tmux client ended so
// only detaches; its session keeps running). Then modes a program may have
// left on the terminal are switched off, the runtime re-enters as after
// ExecProcess (WindowSizeMsg, full repaint) and delivers done(status): the
// program's exit status when it ended by itself (its exit code, or 128 +
// the signal number), 0 when the user detached, or why it could not run.
// Meanwhile the runtime's loop reads nothing from the terminal, background
// results wait for the loop and timers fire after it; a shutdown signal
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT) ends the program first and then the
// runtime as usual. Input that follows the detach key is discarded.
Cmd AttachProcess(std::vector<std::string> argv, std::function<Msg(Expected<int>)> done,
                  AttachOptions opts = {});

class Model {
 public:
  virtual ~Model() = default;
  virtual Cmd Init() = 0;
  // Mutates the model in place; returns the next command or {}.
  virtual Cmd Update(const Msg& msg) = 0;
  virtual std::string View() = 0;
};

struct Options {
  // Draw on the alternate screen. When false the frame is drawn in place
  // from the cursor's line and stays on the screen after Run returns.
  bool AltScreen = true;
  // Mouse reports of presses, releases, wheel and motion with a button held.
  bool MouseCellMotion = true;
  // Pasted text arrives as one key (bracketed paste).
  bool BracketedPaste = true;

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

// Runs the program until a QuitMsg. Fails when the terminal cannot be set up
// or its I/O fails. On SIGINT, SIGTERM, SIGHUP or SIGQUIT the terminal is
// restored and the process ends with the signal's conventional status, or,
// with Options::ReturnOnSignal, Run returns the error described there.
Expected<void> Run(Model& model, const Options& options);

// The shutdown signal that ended Run, when `err` says Run returned because
// of one.
std::optional<int> EndedBySignal(const Error& err);

// Ends the process as signal `sig` would by default (re-raised with its
// default action; exit status 128 + sig should it not end the process).
[[noreturn]] void ExitBySignal(int sig);

}  // namespace corvalith::term
