#include "tui/diffview.h"

#include "style/style.h"
#include "style/width.h"
#include "tui/styles.h"

namespace corvalith::tui {

namespace {

constexpr style::Color kRemoved = style::Color::Hex("#EF4444");

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string FormatDiff(const worktree::WorktreeDiff& diff, style::Profile profile) {
  const std::string summary = worktree::FormatDiffStat(diff.Stat);
  if (summary.empty() && diff.Text.empty()) return "";

  const style::Style summaryStyle = style::Style().Bold(true);
  const style::Style added = style::Style().Foreground(ColorSuccess);
  const style::Style removed = style::Style().Foreground(kRemoved);
  const style::Style header = style::Style().Bold(true);
  const style::Style hunk = style::Style().Foreground(ColorPrimary);

  std::string out = summaryStyle.Render(summary, profile);
  bool inHunk = false;
  for (std::string_view line : style::SplitLines(diff.Text)) {
    out += '\n';
    std::string text(line);
    if (StartsWith(line, "diff --git ")) {
      inHunk = false;
      out += header.Render(text, profile);
    } else if (StartsWith(line, "@@")) {
      inHunk = true;
      out += hunk.Render(text, profile);
    } else if (inHunk && StartsWith(line, "+")) {
      out += added.Render(text, profile);
    } else if (inHunk && StartsWith(line, "-")) {
      out += removed.Render(text, profile);
    } else if (!inHunk && (StartsWith(line, "+++ ") || StartsWith(line, "--- "))) {
      out += header.Render(text, profile);
    } else {
      out += text;
    }
  }
  return out;
}

}  // namespace corvalith::tui
