#include "cli/preflight.h"

#include "exec/executor.h"

namespace corvalith::cli {

Expected<void> Preflight() {
  if (!exec::LookPath("tmux")) return Fail(Error("tmux not installed"));
  if (!exec::LookPath("git")) return Fail(Error("git not installed"));
  return {};
}

}  // namespace corvalith::cli
