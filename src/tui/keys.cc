/*
 * Keeps the keys of the main screen and of dialogs in two constant tables and answers every key
 * lookup by scanning one of them. MapKey picks the table from the kind of dialog open, and in the
 * text dialog what no row claims may still be typed text. The main table also feeds the help:
 * HelpSections filters, sorts and groups its rows once, and HelpText lays the result out line by
 * line. Nothing changes after that first build, so a key is added or moved by editing the tables
 * alone.
 */
#include "tui/keys.h"

#include <algorithm>
#include <array>
#include <vector>

#include "style/width.h"
#include "text/sanitize.h"
#include "text/utf8.h"

namespace corvalith::tui {

namespace {

// HelpSections starts a new section whenever the title differs from the previous row's, so rows of
// one section must share a title and stand next to each other once sorted by HelpOrder.
constexpr std::string_view kNavigation = "Navigation";
constexpr std::string_view kInstances = "Instance Management";
constexpr std::string_view kOther = "Other";
constexpr std::string_view kNeedsYou = "Who Needs You";

// The table's rows hold spans into these arrays, not copies, so the arrays have to live as long as
// the table does.
constexpr std::array<std::string_view, 1> kNewKeys{"n"};
constexpr std::array<std::string_view, 1> kNewWithPromptKeys{"N"};
constexpr std::array<std::string_view, 1> kKillKeys{"D"};
constexpr std::array<std::string_view, 2> kOpenKeys{"enter", "o"};
constexpr std::array<std::string_view, 1> kPushKeys{"p"};
constexpr std::array<std::string_view, 1> kCheckoutKeys{"c"};
constexpr std::array<std::string_view, 1> kTabKeys{"tab"};
constexpr std::array<std::string_view, 1> kHelpKeys{"?"};
constexpr std::array<std::string_view, 2> kQuitKeys{"q", "ctrl+c"};
constexpr std::array<std::string_view, 1> kResumeKeys{"r"};
constexpr std::array<std::string_view, 2> kDownKeys{"down", "j"};
constexpr std::array<std::string_view, 2> kUpKeys{"up", "k"};
constexpr std::array<std::string_view, 2> kScrollUpKeys{"shift+up", "K"};
constexpr std::array<std::string_view, 2> kScrollDownKeys{"shift+down", "J"};
constexpr std::array<std::string_view, 1> kPageUpKeys{"pgup"};
constexpr std::array<std::string_view, 1> kPageDownKeys{"pgdown"};
constexpr std::array<std::string_view, 1> kTopKeys{"home"};
constexpr std::array<std::string_view, 1> kEndKeys{"end"};
constexpr std::array<std::string_view, 1> kNeedyKeys{"w"};
constexpr std::array<std::string_view, 1> kOrderKeys{"s"};
constexpr std::array<std::string_view, 1> kAnswerKeys{"i"};

// The hinted rows first, in the hint bar's order.
constexpr std::array<KeyBinding, 22> kMainKeys{{
    {KeyAction::New, kNewKeys, "new", "n", kInstances, "n", "New instance", 6},
    {KeyAction::Kill, kKillKeys, "kill", "D", kInstances, "D", "Kill selected instance", 7},
    {KeyAction::Open, kOpenKeys, "open", "Enter", kNavigation, "Enter/o",
     "Attach to selected instance", 4},
    {KeyAction::Push, kPushKeys, "push", "p", kInstances, "p", "Push branch", 8},
    {KeyAction::Checkout, kCheckoutKeys, "checkout", "c", kInstances, "c", "Checkout worktree", 9},
    {KeyAction::SwitchTab, kTabKeys, "switch tab", "tab", kNavigation, "Tab",
     "Switch tab (Preview/Diff/Terminal)", 2},
    {KeyAction::Help, kHelpKeys, "help", "?", kOther, "?", "Toggle help", 11},
    {KeyAction::Quit, kQuitKeys, "quit", "q", kOther, "q, Ctrl+C", "Quit", 12},
    {KeyAction::ScrollUp, kScrollUpKeys, "", "", kNavigation, "K/J, ⇧↑/⇧↓",
     "Scroll preview/diff by a line", 3},
    {KeyAction::Resume, kResumeKeys, "", "", kInstances, "r", "Resume paused instance", 10},
    {KeyAction::NewWithPrompt, kNewWithPromptKeys, "", "", kInstances, "N",
     "New instance with a prompt", 6},
    // Down before up: the help describes both on one line.
    {KeyAction::NavigateDown, kDownKeys, "", "", kNavigation, "j/k, ↑/↓", "Navigate instances", 1},
    {KeyAction::NavigateUp, kUpKeys, "", "", kNavigation, "", "", 1},
    {KeyAction::ScrollDown, kScrollDownKeys, "", "", kNavigation, "", "", 3},
    {KeyAction::PageUp, kPageUpKeys, "", "", kNavigation, "PgUp/PgDn",
     "Scroll preview/diff by a page", 3},
    {KeyAction::PageDown, kPageDownKeys, "", "", kNavigation, "", "", 3},
    {KeyAction::ScrollTop, kTopKeys, "", "", kNavigation, "Home/End",
     "Oldest line / live end (diff: top/end)", 3},
    {KeyAction::ScrollEnd, kEndKeys, "", "", kNavigation, "", "", 3},
    // Ctrl+Q is read by the attachment, not by the monitor.
    {KeyAction::None, {}, "", "", kNavigation, "Ctrl+Q", "Detach from instance", 5},
    {KeyAction::NextNeedy, kNeedyKeys, "", "", kNeedsYou, "w", "Next instance that needs you", 10},
    {KeyAction::Answer, kAnswerKeys, "", "", kNeedsYou, "i", "Answer the selected agent", 10},
    {KeyAction::ToggleOrder, kOrderKeys, "", "", kNeedsYou, "s", "Order: needs you first / saved",
     10},
}};

// What each glyph of the list says of an agent, after the keys in the help.
const HelpSection kStates{"States",
                          {
                              {"● green", "Working"},
                              {"◆", "Asking you to decide"},
                              {"● amber, ◐", "Waiting at its prompt"},
                              {"■", "Exited (r starts it)"},
                              {"⏸", "Paused (r resumes it)"},
                          }};

// The keys of an open dialog. A row applies when the dialog is of its kind
// (None: any dialog); the first row that applies gives the action.
struct DialogKey {
  std::string_view Name;
  DialogKind Kind;
  KeyAction Action;
};

// Row order matters where a name appears twice. With the text dialog open "j" meets its TextInput
// row first and is typed; with a confirmation open that row is skipped and the later None row
// moves the selection. With the None rows first, j and k could no longer be typed.
constexpr std::array<DialogKey, 14> kDialogKeys{{
    {"enter", DialogKind::None, KeyAction::ConfirmYes},
    {"y", DialogKind::Confirmation, KeyAction::ConfirmYes},
    {"n", DialogKind::Confirmation, KeyAction::ConfirmNo},
    {"esc", DialogKind::None, KeyAction::Cancel},
    {"ctrl+c", DialogKind::None, KeyAction::Abort},
    {"backspace", DialogKind::TextInput, KeyAction::Backspace},
    // The terminal sends 0x08 for Ctrl+H, which some use as Backspace.
    {"ctrl+h", DialogKind::TextInput, KeyAction::Backspace},
    {"down", DialogKind::None, KeyAction::NavigateDown},
    {"up", DialogKind::None, KeyAction::NavigateUp},
    // Typed in the text dialog, like every other letter.
    {"j", DialogKind::TextInput, KeyAction::TextInput},
    {"k", DialogKind::TextInput, KeyAction::TextInput},
    {"j", DialogKind::None, KeyAction::NavigateDown},
    {"k", DialogKind::None, KeyAction::NavigateUp},
    {"?", DialogKind::Help, KeyAction::Help},
}};

// Whether `name` is one printable character: one code point of UTF-8 that
// is no control character.
bool IsCharacter(std::string_view name) {
  char32_t cp = 0;
  const int len = text::DecodeUtf8(name, cp);
  // The decoded length must cover the whole name, which tells a character from a named key: "up"
  // decodes to "u", one byte of two, and is refused, while "é" takes both of its bytes. The test
  // for a positive length comes before the cast to an unsigned type.
  return len > 0 && static_cast<std::size_t>(len) == name.size() && text::IsPrintable(name);
}

KeyAction MapMainKey(std::string_view name) {
  for (const KeyBinding& row : kMainKeys) {
    // A row without keys, such as Ctrl+Q's, never matches here. No name is in two rows, so the
    // rows can be ordered for the hint bar without changing the lookup.
    if (std::find(row.Keys.begin(), row.Keys.end(), name) != row.Keys.end()) return row.Action;
  }
  return KeyAction::None;
}

KeyAction MapDialogKey(std::string_view name, DialogKind dialog) {
  for (const DialogKey& row : kDialogKeys) {
    if (row.Name == name && (row.Kind == DialogKind::None || row.Kind == dialog)) {
      return row.Action;
    }
  }
  // The text dialog types any other character, and pasted text.
  if (dialog == DialogKind::TextInput && (IsCharacter(name) || IsPaste(name))) {
    return KeyAction::TextInput;
  }
  // Named keys without a row end here even in the text dialog: "tab" is neither one character nor
  // a paste.
  return KeyAction::None;
}

}  // namespace

std::span<const KeyBinding> MainKeys() { return kMainKeys; }

bool IsPaste(std::string_view name) {
  // The size test keeps front() and back() off an empty name. "[]" counts as an empty paste, while
  // a lone "[" does not and is typed as a character.
  return name.size() >= 2 && name.front() == '[' && name.back() == ']';
}

KeyAction MapKey(std::string_view name, DialogKind dialog) {
  // The main table is not consulted while a dialog is open: "D" does nothing in a confirmation and
  // is typed in the text dialog.
  return dialog == DialogKind::None ? MapMainKey(name) : MapDialogKey(name, dialog);
}

std::span<const HelpSection> HelpSections() {
  static const std::vector<HelpSection> kSections = [] {
    std::vector<const KeyBinding*> rows;
    for (const KeyBinding& row : kMainKeys) {
      // Rows with empty HelpKeys, such as NavigateUp, are described on the line of their
      // counterpart.
      if (!row.HelpKeys.empty()) rows.push_back(&row);
    }
    // Stability matters because orders repeat: Resume and the three "Who Needs You" rows all have
    // 10, and only their table order keeps Resume with the other instance rows instead of opening
    // a second "Instance Management" section.
    std::stable_sort(rows.begin(), rows.end(), [](const KeyBinding* a, const KeyBinding* b) {
      return a->HelpOrder < b->HelpOrder;
    });
    std::vector<HelpSection> out;
    for (const KeyBinding* row : rows) {
      if (out.empty() || out.back().Title != row->HelpSection) out.push_back({row->HelpSection, {}});
      out.back().Entries.push_back({row->HelpKeys, row->HelpDesc});
    }
    out.push_back(kStates);
    return out;
  }();
  return kSections;
}

std::string HelpLine(const HelpEntry& entry, int descColumn) {
  std::string line = "  ";
  line.append(entry.Keys);
  // Padded by display width: an arrow is one cell but three bytes.
  const int keyEnd = 2 + style::Width(entry.Keys);
  // With descColumn 15, "Tab" ends at column 5 and gets 10 spaces. Keys wider than 11 cells still
  // get two, which pushes their description right; that minimum also keeps a negative difference
  // from becoming a huge unsigned count.
  line.append(static_cast<std::size_t>(std::max(descColumn - keyEnd, 2)), ' ');
  line.append(entry.Desc);
  return line;
}

std::string HelpText() {
  std::string text;
  for (const HelpSection& section : HelpSections()) {
    // The first newline ends the previous section's last line and the second makes the blank one.
    // Newlines go before what they separate, so the text ends without one.
    if (!text.empty()) text += "\n\n";
    text.append(section.Title);
    text += ':';
    for (const HelpEntry& entry : section.Entries) {
      text += '\n';
      text += HelpLine(entry, kHelpDescColumn);
    }
  }
  return text;
}

}  // namespace corvalith::tui
