// Terminal: the terminal device a program draws on, and the only code that
// talks to it (termios, window size, select, read, write). Enter puts it in
// raw mode and switches on the screen modes; Leave gives it back exactly as
// it was found. Leave is idempotent and is also reached, through
// RestoreTerminal, from exit(), std::terminate and the crash-signal
// handlers, so the terminal is restored on every way out.
//
// One Terminal may be entered at a time in a process (the restore state is
// process-wide). Used from the program loop's thread only, except
// RestoreTerminal, which is async-signal-safe and may run anywhere.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvalith::term {

struct ScreenModes {
  bool AltScreen = true;
  bool Mouse = true;   // button-event tracking (1002) with SGR reports (1006)
  bool Paste = true;   // bracketed paste (2004)
  bool Focus = false;  // focus reports (1004): CSI I on focus in, CSI O on focus out
};

// The bytes that switch the modes on, and the ones that switch them off
// again (also closing a synchronised frame and resetting attributes).
std::string EnterSequence(const ScreenModes& modes);
std::string LeaveSequence(const ScreenModes& modes);

// Save the window title on the terminal's title stack and put it back
// (xterm window operations 22 and 23, which tmux knows too). The first
// Enter saves it; Leave, and RestoreTerminal on every other way out, put it
// back.
constexpr std::string_view kSaveTitle = "\x1b[22;0t";
constexpr std::string_view kRestoreTitle = "\x1b[23;0t";

// The bytes that set the window title (OSC 2) to `title`, sanitized (no
// control characters).
std::string TitleSequence(std::string_view title);

class Terminal {
 public:
  // Opens the terminal. With in_fd/out_fd of -1: fds 0 and 1 when both are
  // terminals, otherwise the controlling terminal /dev/tty (an error when
  // there is none). Given descriptors are used as they are and not closed.
  static Expected<std::unique_ptr<Terminal>> Open(int inFd, int outFd);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode (when the input is a terminal) and the mode sequences; the
  // window title is saved first and, once SetTitle gave one, set again
  // after. May be called again after Leave, or to re-apply everything after
  // a stop.
  Expected<void> Enter(const ScreenModes& modes);
  // Writes the leave sequence, puts the saved window title back and
  // restores the saved termios. Idempotent.
  void Leave();

  // Sets the window title (sanitized), now when entered, and again at every
  // Enter.
  Expected<void> SetTitle(std::string_view title);

  // The window size in cells; nullopt when it cannot be read or is zero.
  std::optional<std::pair<int, int>> Size() const;

  // Writes all of `bytes`, resuming after partial writes and interrupts.
  Expected<void> Write(std::string_view bytes);

  struct ReadResult {
    size_t N = 0;
    bool Eof = false;
  };
  // One read of what is available (call after Wait reported input).
  Expected<ReadResult> Read(char* buf, size_t cap);

  // Throws away input that has not been read yet.
  void DiscardInput();

  struct Ready {
    bool Input = false;
    bool Wake = false;
  };
  // Waits until the input (when watch_input) or wake_fd is readable, or the
  // timeout passes (none: wait without limit). An interrupted wait returns
  // with nothing ready.
  Expected<Ready> Wait(bool watchInput, int wakeFd,
                       std::optional<std::chrono::milliseconds> timeout);

  int InFd() const { return inFd_; }
  int OutFd() const { return outFd_; }
  bool IsTty() const { return isTty_; }

 private:
  Terminal(int inFd, int outFd, bool ownsFd);

  int inFd_;
  int outFd_;
  bool ownsFd_;
  bool isTty_;
  bool entered_ = false;
  std::string leave_;                 // the leave sequence of the modes entered
  bool titleSaved_ = false;           // the window title is on the terminal's title stack
  std::optional<std::string> title_;  // the title SetTitle gave
  struct Saved;
  std::unique_ptr<Saved> saved_;  // termios found at the first Enter
};

// Restores the terminal that is entered, if any: writes its leave sequence
// and applies the saved termios. Async-signal-safe; idempotent.
void RestoreTerminal();

}  // namespace corvalith::term
