// Signal handling and the wake-up pipe of the program loop. Handlers only
// record which signal arrived and write one byte to a self-pipe; the loop
// waits on that pipe next to the terminal and does the real work. Worker
// threads use the same pipe (Wake) after they queue a result. The crash
// signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) restore the terminal
// in the handler itself and then pass the signal on to whatever handled it
// before. The pipe lives for the whole process and is never closed, so a
// late Wake from a thread or handler is always harmless.
#pragma once

#include "base/error.h"

namespace corvalith::term::signals {

// Bits reported by TakePending.
inline constexpr unsigned kResize = 1u << 0;     // SIGWINCH
inline constexpr unsigned kInterrupt = 1u << 1;  // SIGINT
inline constexpr unsigned kTerminate = 1u << 2;  // SIGTERM
inline constexpr unsigned kHangup = 1u << 3;     // SIGHUP
inline constexpr unsigned kQuit = 1u << 4;       // SIGQUIT
inline constexpr unsigned kStop = 1u << 5;       // SIGTSTP
inline constexpr unsigned kContinue = 1u << 6;   // SIGCONT
constexpr unsigned kShutdown = kInterrupt | kTerminate | kHangup | kQuit;

// The read end of the wake-up pipe, made on the first call.
Expected<int> WakeFd();
// Writes one byte to the pipe. Async-signal-safe; never blocks.
void Wake();
// Reads everything from the pipe.
void DrainWake();

// Installs the handlers (remembering the dispositions found) or, with
// `handle` false, leaves every disposition alone. Uninstall puts back what
// Install found.
void Install(bool handle);
void Uninstall();

// The signals that arrived since the last call, as bits; clears them.
unsigned TakePending();

// The signal number of a kShutdown bit (the lowest one set).
int ShutdownSignal(unsigned bits);

// Ends the process by `sig` with its default action, so that the parent
// sees the conventional status; falls back to _exit(128 + sig).
[[noreturn]] void ExitBySignal(int sig);

// Stops the process group as SIGTSTP would, and returns once continued.
void StopProcessGroup();

// While set, SIGINT and SIGQUIT are ignored (as system() does while its
// child runs); clearing it puts back the dispositions of before.
void IgnoreInterrupts(bool ignore);

}  // namespace corvalith::term::signals
