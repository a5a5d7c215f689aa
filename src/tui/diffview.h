// How the Diff tab shows an instance's changes: git's summary line, then the
// unified diff with added lines green, removed lines red, and file and hunk
// headers set off. Pure.
#pragma once

#include <string>

#include "session/workspace.h"
#include "style/color.h"

namespace corvalith::tui {

// "" when nothing changed (the tab then shows its placeholder).
std::string FormatDiff(const session::WorktreeDiff& diff, style::Profile profile);

}  // namespace corvalith::tui
