// Attaching: the runtime hands the screen to a program running on a
// pseudo-terminal of its own (typically `tmux attach-session`) and passes
// bytes between it and the real terminal until the program ends or the
// user types the detach key. An Attach command (program.h) asks for it; the
// program loop carries it out on the loop thread with RunAttached, between
// tearing the screen down and setting it up again. Everything here runs on
// the loop thread.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "term/program.h"

namespace corvalith::term {

class Terminal;

// Finds the detach key in what the terminal sent: the key's byte, or, for
// a control key, the forms that extended keyboard modes send for it with
// Ctrl alone held (Caps Lock and Num Lock allowed; key releases ignored):
// "ESC [ code ; mods u" (with optional sub-fields) and xterm's
// modifyOtherKeys "ESC [ 27 ; mods ; code ~", where code is the key's
// letter ('q' for Ctrl+Q). A sequence counts only when it is whole in the
// bytes given: terminals send a key's sequence in one write.
class DetachKeyScanner {
 public:
  explicit DetachKeyScanner(unsigned char key);

  // The offset in `bytes` at which the detach key starts, or npos.
  size_t Find(std::string_view bytes) const;

 private:
  // Whether `s` starts with an extended form of the key.
  bool MatchesExtended(std::string_view s) const;

  unsigned char key_;
  int code_;  // the key's code point in the extended forms; 0 for none
};

// What is written to the terminal after an attached program ended: it
// switches off the modes such a program (or a tmux client on its behalf)
// may have switched on and, having been cut off, never switched off: the
// alternate screen, mouse and focus reports, bracketed paste, application
// cursor keys and keypad, modifyOtherKeys, a scrolling region, the cursor
// shape, the line-drawing character set and the text attributes.
const std::string& AttachResetSequence();

// How an attachment ended.
struct AttachOutcome {
  Expected<int> Status = 0;  // as AttachEnd holds it
  // Signals (signals::TakePending bits) that arrived meanwhile and are left
  // for the loop: everything but resizes, which the attachment handled.
  unsigned Signals = 0;
  // When the program ended by itself: the last line of text it wrote (see
  // AttachEnd, program.h). Empty otherwise.
  std::string LastLine;
};

// The last line of text in `output`, what a terminal shows of it: escape
// sequences and control characters left out, a carriage return or line
// feed ending a line, white space around it trimmed; empty when no line
// holds anything else.
std::string LastLineOf(std::string_view output);

// Runs `argv` on a new pseudo-terminal of the terminal's size (or
// `fallback`, columns and rows, when it reports none) and proxies between
// the two until the program ends, the user types the detach key, a
// shutdown signal (SIGTERM, SIGHUP, SIGINT, SIGQUIT) arrives or the
// terminal fails. `wake_fd` is the runtime's wake-up pipe: it is drained,
// and the signals it announces are taken. The program is always ended and
// reaped before this returns. The caller has left the screen (raw mode on)
// and sets it up again afterwards.
AttachOutcome RunAttached(Terminal& terminal, const std::vector<std::string>& argv,
                          const AttachOptions& options, int wakeFd, std::pair<int, int> fallback);

}  // namespace corvalith::term
