/*
 * Turns a worktree diff into styled text in one pass: the bold summary, then each diff line in a
 * style chosen by its prefix and by inHunk, the one state carried between lines.
 */
#include "tui/diffview.h"

#include "style/style.h"
#include "style/width.h"
#include "tui/outside_text.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  // substr clamps, so a line shorter than the prefix is merely unequal.
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string FormatDiff(const session::WorktreeDiff& diff, style::Profile profile) {
  const std::string& summary = diff.Summary;
  if (summary.empty() && diff.Text.empty()) return "";

  const style::Style summaryStyle = style::Style().Bold(true);
  const style::Style header = style::Style().Bold(true);
  const style::Style hunk = style::Style().Foreground(ColorPrimary);

  // The files' contents and names are the worktree's: no escape sequence or
  // control character of theirs reaches the terminal.
  std::string out = summaryStyle.Render(PlainLine(summary), profile);
  // Tells changes from file headers: removing the line "-- x" gives "--- x" inside a hunk, drawn
  // as removed, while "--- a/f" before the first @@ is a header.
  bool inHunk = false;
  for (std::string_view line : style::SplitLines(diff.Text)) {
    out += '\n';
    const std::string text = PlainText(line);
    // Hunk content starts with a space, + or -, so this prefix means a new file.
    if (StartsWith(line, "diff --git ")) {
      inHunk = false;
      out += header.Render(text, profile);
    } else if (StartsWith(line, "@@")) {
      inHunk = true;
      out += hunk.Render(text, profile);
    } else if (inHunk && StartsWith(line, "+")) {
      out += LinesAddedStyle.Render(text, profile);
    } else if (inHunk && StartsWith(line, "-")) {
      out += LinesRemovedStyle.Render(text, profile);
    } else if (!inHunk && (StartsWith(line, "+++ ") || StartsWith(line, "--- "))) {
      out += header.Render(text, profile);
    } else {
      out += text;
    }
  }
  return out;
}

}  // namespace corvalith::tui
