// Starting a child process: the one code path that forks or spawns and
// executes a program, for children on pipes (process.h) and in the
// foreground on the caller's terminal (RunInForeground). The child gets
// the descriptors it is given as 0, 1 and 2; close-on-exec descriptors stay
// behind, and so does every other one where ClosesStrayDescriptors says so.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace corvalith::os {

// How a child is started. SpawnMethod::Spawn uses posix_spawn, available
// where the platform's posix_spawn can change the child's working directory;
// SpawnMethod::Fork uses fork and exec and works on any POSIX system.
enum class SpawnMethod { Spawn, Fork };

// The best method here: Spawn where it is available, else Fork.
SpawnMethod DefaultSpawnMethod();
bool SpawnMethodAvailable(SpawnMethod method);

// True when children started with `method` lose every descriptor above 2,
// even those that other code opened without close-on-exec. Otherwise only
// descriptors opened close-on-exec are kept from them.
bool ClosesStrayDescriptors(SpawnMethod method);

// What to start and how.
struct ChildSetup {
  std::string Path;               // the file to execute (FindExecutable's answer)
  std::vector<std::string> Argv;  // the child's arguments, argv[0] first
  std::string Dir;                // the child's working directory; empty: the caller's
  // The whole environment as "NAME=VALUE" strings (ChildEnvironment);
  // null: the caller's, unchanged.
  const std::vector<std::string>* Env = nullptr;
  int In = 0;  // the descriptors the child gets as 0, 1 and 2
  int Out = 1;
  int Err = 2;
  // When not -1: the child leads a new session whose controlling terminal
  // is this terminal device (always started with Fork).
  int ControllingTerminal = -1;
  // Signals put back to their default disposition even when the caller
  // ignores them; caught signals always are. The child starts with no
  // signal blocked.
  std::vector<int> DefaultSignals;
  SpawnMethod Method = DefaultSpawnMethod();
};

// Starts the child and returns its pid. The error carries only the
// system's reason (e.g. not executable); callers say what they started.
Expected<int> StartChild(const ChildSetup& setup);

// Blocks until child `pid` has ended and reaps it: its exit code, or 128 +
// the signal number when a signal ended it; -1 when no exit state is
// available (another part of the process reaped it).
int WaitForExit(int pid);

// Tells the process `pid` that a child of its exited (SIGCHLD), for a
// parent that may have missed the signal: a parent that handles it
// collects every child that has ended. The signal asks nothing else of any
// process, and is ignored by one that does not handle it.
void TellChildExited(int pid);

// Runs `argv` (looked up on PATH) in the foreground with `in`, `out` and
// `err` as its standard descriptors and default dispositions for SIGINT,
// SIGQUIT and SIGPIPE, and waits for it: its status as WaitForExit reports
// it. Errors: "run PROGRAM: <reason>".
Expected<int> RunInForeground(const std::vector<std::string>& argv, int in, int out, int err);

}  // namespace corvalith::os
