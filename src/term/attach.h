// Attaching: the runtime hands the terminal itself to a program (typically
// `tmux attach-session`) until it ends, as an Exec does, and keeps what the
// program says on its standard error for the model: where a tmux client
// tells why it could not attach. An Attach command (program.h) asks for it;
// the program loop carries it out on the loop thread with RunAttached,
// between leaving the screen and entering it again. The program reads and
// draws the terminal directly; the runtime neither reads the terminal nor
// writes to it meanwhile, and wakes only for signals, for what the program
// writes on its standard error and for the program stopping or ending.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "term/program.h"

namespace corvalith::term {

class Terminal;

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
  // for the loop: everything but resizes, stops and continues, which
  // concern the program while it has the terminal.
  unsigned Signals = 0;
  // The last line of the program's standard error (see AttachEnd,
  // program.h); empty when it was ended by a shutdown signal.
  std::string LastLine;
};

// The last line of text in `output`, what a terminal shows of it: escape
// sequences and control characters left out, a carriage return or line
// feed ending a line, white space around it trimmed; empty when no line
// holds anything else.
std::string LastLineOf(std::string_view output);

// Runs `argv` with the terminal's descriptors as its standard input and
// output, its standard error on a pipe, and without the variables of
// options.UnsetEnv, and waits until it ends. `wakeFd` is the runtime's
// wake-up pipe: it is drained, and the signals it announces are taken. A
// shutdown signal (SIGTERM, SIGHUP, and SIGINT or SIGQUIT when they are not
// ignored) ends the program: SIGTERM, then SIGKILL after options.Grace.
// When the program stops itself (a tmux client's suspend-client), the
// runtime's process group is stopped with it, as the shell's job, and the
// program is continued when the job is. The program is always ended and
// reaped before this returns. The caller has left the screen and given the
// terminal its own modes back, and enters it again afterwards.
AttachOutcome RunAttached(Terminal& terminal, const std::vector<std::string>& argv,
                          const AttachOptions& options, int wakeFd);

}  // namespace corvalith::term
