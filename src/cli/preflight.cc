/*
 * Turns two program lookups into one verdict, replacing the lookup's own error with a fixed
 * message.
 */
#include "cli/preflight.h"

namespace corvalith::cli {

Expected<void> Preflight(const exec::Host& host) {
  if (!host.Env().FindProgram("tmux")) return Fail(Error("tmux not installed"));
  if (!host.Env().FindProgram("git")) return Fail(Error("git not installed"));
  return {};
}

}  // namespace corvalith::cli
