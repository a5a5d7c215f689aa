// The monitor's one modal dialog (name a new instance and give it a
// prompt, type an answer into an agent, confirm an action, show the keys, show a message too long
// for the hint bar): a bordered box at most 62 cells wide in the middle of an otherwise blank
// screen. The help, the tallest, is laid out in two columns (in a wider box) on a terminal too
// short for its one column, and cut, title and last line kept, on one too short for both.
#include <algorithm>
#include <optional>
#include <span>
#include <vector>

#include "style/join.h"
#include "style/width.h"
#include "style/wrap.h"
#include "text/line.h"
#include "tui/keys.h"
#include "tui/outside_text.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The most of a dialog's text and title that is drawn, in cells: texts
// from outside (git's messages, titles from the state file) can be of any
// length.
constexpr std::size_t kTextCells = 2000;
constexpr std::size_t kTitleCells = 120;
// The most of the typed text that is drawn, in bytes: its end, where the
// cursor is.
constexpr std::size_t kShownInput = 1024;

// The end of `input`, from a grapheme cluster's start, with "…" before it
// when the start was cut.
std::string InputTail(std::string_view input) {
  const std::string_view tail = text::Tail(input, kShownInput);
  // A pasted answer keeps its line breaks; the field shows each as "↵".
  std::string shown;
  for (std::size_t at = 0; at <= tail.size();) {
    const std::size_t end = std::min(tail.find('\n', at), tail.size());
    if (at > 0) shown += "↵";
    shown += PlainLine(tail.substr(at, end - at));
    at = end + 1;
  }
  return (tail.size() < input.size() ? "…" : "") + shown;
}

// The answer dialog: what the agent asks, when it asks something (the
// question's line as its screen shows it), above the field.
std::string AnswerContent(const Dialog& dialog, const std::string& title, style::Profile profile) {
  std::string out = title + "\n\n" + PlainText(dialog.Text, kTextCells);
  if (!dialog.Question.empty()) {
    out += "\n" + style::Style()
                      .Bold()
                      .Foreground(ColorAsking)
                      .Render(PlainText(dialog.Question, kTextCells), profile);
  }
  return out + "\n\n> " + InputTail(dialog.Input) + "█\n\n" +
         MenuDescStyle.Render("Enter types it, then Enter · Esc to cancel", profile);
}

// The line under the field: why the name was refused, or that it is being
// checked; empty otherwise.
std::string FieldNote(const Dialog& dialog, style::Profile profile) {
  if (dialog.Checking) return MenuDescStyle.Render("Checking the name…", profile);
  if (dialog.Reason.empty()) return "";
  return style::Style()
      .Bold()
      .Foreground(ColorWarning)
      .Render(PlainText(dialog.Reason, kTextCells), profile);
}

// The width of a dialog box, padding included and border excluded, on a
// terminal `width` cells wide: at most 60 cells, two blank ones each side.
int DialogBoxWidth(int width) { return std::min(width - 4, 60); }

// --- The help ---------------------------------------------------------------

// A box's padding left and right together, and with its border; its
// padding and border above and below together.
constexpr int kBoxPadding = 4;
constexpr int kBoxSides = kBoxPadding + 2;
constexpr int kBoxLines = 4;
// The blank cells kept between a wider help box and the screen's edges.
constexpr int kHelpMargin = 1;
// Cells between the two columns, and the fewest a description may take.
constexpr int kColumnGap = 3;
constexpr int kMinDescCells = 8;
// The lines of the help's text besides its body: title, blank, blank,
// how to close it.
constexpr int kHelpFrameLines = 4;

constexpr std::string_view kHelpCutNote = "… more on a taller terminal";

// The help's text: title, `body`, and how to close it.
std::string HelpContent(std::string_view body, style::Profile profile) {
  std::string out = OverlayTitleStyle.Render("Keyboard Shortcuts", profile);
  out += "\n\n";
  out.append(body);
  out += "\n\n";
  out += MenuDescStyle.Render("Press Esc or ? to close", profile);
  return out;
}

using Sections = std::vector<HelpSection>;

// Where the descriptions of `sections` start when they share a column:
// two cells after the widest key, itself indented by two.
int DescColumn(const Sections& sections) {
  int keyCells = 0;
  for (const HelpSection& section : sections) {
    for (const HelpEntry& entry : section.Entries) {
      keyCells = std::max(keyCells, style::Width(entry.Keys));
    }
  }
  return 2 + keyCells + 2;
}

// The widest word of the descriptions of `sections`: a column narrower
// than that would break it.
int WidestWord(const Sections& sections) {
  int widest = 0;
  for (const HelpSection& section : sections) {
    for (const HelpEntry& entry : section.Entries) {
      std::string_view rest = entry.Desc;
      while (!rest.empty()) {
        const std::size_t space = rest.find(' ');
        widest = std::max(widest, style::Width(rest.substr(0, space)));
        rest = space == std::string_view::npos ? "" : rest.substr(space + 1);
      }
    }
  }
  return widest;
}

// The lines of `sections` as one column `width` cells wide (no width: each
// line as long as it is), the descriptions in a column of their own after
// the widest key and wrapped in it.
std::vector<std::string> ColumnLines(const Sections& sections, int width) {
  const int descColumn = DescColumn(sections);
  const int descCells = width > 0 ? width - descColumn : 0;
  std::vector<std::string> lines;
  for (const HelpSection& section : sections) {
    if (!lines.empty()) lines.emplace_back();
    lines.push_back(std::string(section.Title) + ":");
    for (const HelpEntry& entry : section.Entries) {
      const std::vector<std::string> desc = style::Wrap(entry.Desc, descCells);
      for (std::size_t i = 0; i < desc.size(); ++i) {
        lines.push_back(i == 0 ? HelpLine({entry.Keys, desc[i]}, descColumn)
                               : std::string(static_cast<std::size_t>(descColumn), ' ') + desc[i]);
      }
    }
  }
  return lines;
}

int WidestLine(const std::vector<std::string>& lines) {
  int widest = 0;
  for (const std::string& line : lines) widest = std::max(widest, style::Width(line));
  return widest;
}

// The two columns side by side as one text, the right one starting
// kColumnGap cells after the widest line of the left.
std::string JoinColumns(const std::vector<std::string>& left,
                        const std::vector<std::string>& right) {
  const int leftWidth = WidestLine(left);
  std::string out;
  const std::size_t rows = std::max(left.size(), right.size());
  for (std::size_t i = 0; i < rows; ++i) {
    if (i > 0) out += '\n';
    std::string line = i < left.size() ? left[i] : "";
    if (i < right.size() && !right[i].empty()) {
      line.append(static_cast<std::size_t>(leftWidth - style::Width(line) + kColumnGap), ' ');
      line += right[i];
    }
    out += line;
  }
  return out;
}

// The help's body in two columns within `textWidth` cells, or nothing
// when they do not fit. Navigation heads the left column; the other
// sections go to either column in their order. Of the ways to share them
// out and the widths of the columns, the one whose taller column is
// shortest wins (then the one of fewest lines in all). Descriptions wrap
// between words only.
std::optional<std::string> LayOutHelpColumns(int textWidth) {
  const std::span<const HelpSection> all = HelpSections();
  if (all.size() < 2 || all.size() > 16) return std::nullopt;
  struct Choice {
    std::vector<std::string> Left, Right;
    std::size_t Taller = 0, Total = 0;
  };
  std::optional<Choice> best;
  const auto consider = [&](const Sections& leftSections, const Sections& rightSections,
                            int leftWidth, int rightWidth) {
    std::vector<std::string> left = ColumnLines(leftSections, leftWidth);
    std::vector<std::string> right = ColumnLines(rightSections, rightWidth);
    // A section's title may be wider than the column was given.
    if (WidestLine(left) + kColumnGap + WidestLine(right) > textWidth) return;
    const std::size_t taller = std::max(left.size(), right.size());
    const std::size_t total = left.size() + right.size();
    if (!best || taller < best->Taller || (taller == best->Taller && total < best->Total)) {
      best = Choice{std::move(left), std::move(right), taller, total};
    }
  };
  // Bit i of `mask` set: section i goes to the left column.
  const unsigned every = (1U << all.size()) - 1;
  for (unsigned mask = 1; mask < every; mask += 2) {
    Sections left, right;
    for (std::size_t i = 0; i < all.size(); ++i) ((mask >> i) & 1U ? left : right).push_back(all[i]);
    const int leftNatural = WidestLine(ColumnLines(left, 0));
    const int rightNatural = WidestLine(ColumnLines(right, 0));
    if (leftNatural + kColumnGap + rightNatural <= textWidth) {
      consider(left, right, leftNatural, rightNatural);
      continue;
    }
    const int leftLeast = DescColumn(left) + std::max(WidestWord(left), kMinDescCells);
    const int rightLeast = DescColumn(right) + std::max(WidestWord(right), kMinDescCells);
    for (int leftWidth = leftLeast; leftWidth <= textWidth - kColumnGap - rightLeast;
         ++leftWidth) {
      consider(left, right, leftWidth, textWidth - kColumnGap - leftWidth);
    }
  }
  if (!best) return std::nullopt;
  return JoinColumns(best->Left, best->Right);
}

// LayOutHelpColumns, worked out once for a width: the screen is drawn
// after every message while the help is open, and its width seldom
// changes. Each thread that draws keeps its own.
std::optional<std::string> HelpColumns(int textWidth) {
  thread_local int cachedWidth = -1;
  thread_local std::optional<std::string> cached;
  if (textWidth != cachedWidth) {
    cached = LayOutHelpColumns(textWidth);
    cachedWidth = textWidth;
  }
  return cached;
}

// The help box of `boxWidth` with `body` cut, from its end, to what
// leaves the box `height` lines tall, a note in place of what was left
// out; the title and the last line stay.
std::string CutHelp(std::string_view body, int boxWidth, int height, style::Profile profile) {
  const std::vector<std::string> lines = style::Wrap(body, boxWidth - kBoxPadding);
  const std::string note = MenuDescStyle.Render(kHelpCutNote, profile);
  int keep = std::max(height - kBoxLines - kHelpFrameLines - 1, 0);
  for (;;) {
    std::string cut;
    for (int i = 0; i < keep && i < static_cast<int>(lines.size()); ++i) {
      cut += lines[static_cast<std::size_t>(i)];
      cut += '\n';
    }
    cut += note;
    std::string box = OverlayStyle.Width(boxWidth).Render(HelpContent(cut, profile), profile);
    // The note, the title or the last line may wrap on a narrow box.
    const int excess = style::Height(box) - height;
    if (excess <= 0 || keep == 0) return box;
    keep = std::max(keep - excess, 0);
  }
}

// The help box for a `width` x `height` screen: in one column when it
// fits, else in two columns in a box as wide as they need when they fit
// the width, else in one column; cut to the height when it is taller.
std::string HelpBox(int width, int height, style::Profile profile) {
  const int boxWidth = DialogBoxWidth(width);
  std::string box = OverlayStyle.Width(boxWidth).Render(HelpContent(HelpText(), profile), profile);
  if (style::Height(box) <= height) return box;
  const std::optional<std::string> columns = HelpColumns(width - 2 * kHelpMargin - kBoxSides);
  if (!columns) return CutHelp(HelpText(), boxWidth, height, profile);
  const int columnsWidth = style::Width(*columns) + kBoxPadding;
  box = OverlayStyle.Width(columnsWidth).Render(HelpContent(*columns, profile), profile);
  if (style::Height(box) <= height) return box;
  return CutHelp(*columns, columnsWidth, height, profile);
}

// The text inside the box. Every text in it may come from outside and is
// drawn plain.
std::string Content(const Dialog& dialog, style::Profile profile) {
  const std::string title = OverlayTitleStyle.Render(PlainLine(dialog.Title, kTitleCells), profile);
  const std::string text = PlainText(dialog.Text, kTextCells);
  switch (dialog.Kind) {
    case DialogKind::TextInput:
      if (dialog.Step == TextStep::Answer) return AnswerContent(dialog, title, profile);
      return title + "\n\n" + text + "\n\n> " + InputTail(dialog.Input) + "█\n" +
             FieldNote(dialog, profile) + "\n" +
             MenuDescStyle.Render(dialog.Step == TextStep::Prompt
                                      ? "Enter to create · Esc for no prompt · Ctrl+C to cancel"
                                      : "Enter to confirm · Esc to cancel",
                                  profile);
    case DialogKind::Confirmation:
      return title + "\n\n" + text + "\n\n" + MenuKeyStyle.Render("y", profile) + " yes  " +
             MenuKeyStyle.Render("n", profile) + " no";
    case DialogKind::Message:
      return title + "\n\n" + text + "\n\n" +
             MenuDescStyle.Render("Enter or Esc to close", profile);
    case DialogKind::Help:  // laid out by HelpBox, which knows the screen's size
    case DialogKind::None:
      break;
  }
  return "";
}

}  // namespace

std::string DrawDialog(const State& state, int width, int height) {
  if (state.Open.Kind == DialogKind::None) return "";
  if (state.Open.Kind == DialogKind::Help) {
    return style::Place(width, height, HelpBox(width, height, state.Profile));
  }
  const std::string box = OverlayStyle.Width(DialogBoxWidth(width))
                              .Render(Content(state.Open, state.Profile), state.Profile);
  return style::Place(width, height, box);
}

}  // namespace corvalith::tui
