#include "tui/keys.h"

#include <algorithm>
#include <array>
#include <vector>

namespace corvalith::tui {

namespace {

constexpr std::string_view kNavigation = "Navigation";
constexpr std::string_view kInstances = "Instance Management";
constexpr std::string_view kOther = "Other";

constexpr std::array<std::string_view, 1> kNewKeys{"n"};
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

// The hinted rows first, in the hint bar's order.
constexpr std::array<KeyBinding, 14> kMainKeys{{
    {KeyAction::New, kNewKeys, "new", "n", kInstances, "  n            New instance", 6},
    {KeyAction::Kill, kKillKeys, "kill", "D", kInstances, "  D            Kill selected instance",
     7},
    {KeyAction::Open, kOpenKeys, "open", "Enter", kNavigation,
     "  Enter/o      Attach to selected instance", 4},
    {KeyAction::Push, kPushKeys, "push", "p", kInstances, "  p            Push branch", 8},
    {KeyAction::Checkout, kCheckoutKeys, "checkout", "c", kInstances,
     "  c            Checkout worktree", 9},
    {KeyAction::SwitchTab, kTabKeys, "switch tab", "tab", kNavigation,
     "  Tab          Switch tab (Preview/Diff/Terminal)", 2},
    {KeyAction::Help, kHelpKeys, "help", "?", kOther, "  ?            Toggle help", 11},
    {KeyAction::Quit, kQuitKeys, "quit", "q", kOther, "  q, Ctrl+C   Quit", 12},
    {KeyAction::Resume, kResumeKeys, "", "", kInstances, "  r            Resume paused instance",
     10},
    // Down before up: the help describes both on one line.
    {KeyAction::NavigateDown, kDownKeys, "", "", kNavigation, "  j/k, ↑/↓    Navigate instances",
     1},
    {KeyAction::NavigateUp, kUpKeys, "", "", kNavigation, "", 1},
    {KeyAction::ScrollUp, kScrollUpKeys, "", "", kNavigation, "  K/J, ⇧↑/⇧↓  Scroll preview/diff",
     3},
    {KeyAction::ScrollDown, kScrollDownKeys, "", "", kNavigation, "", 3},
    // Ctrl+Q is read by the attachment, not by the monitor.
    {KeyAction::None, {}, "", "", kNavigation, "  Ctrl+Q       Detach from instance", 5},
}};

// The keys of an open dialog. A row applies when the dialog is of its kind
// (None: any dialog); the first row that applies gives the action.
struct DialogKey {
  std::string_view Name;
  DialogKind Kind;
  KeyAction Action;
};

constexpr std::array<DialogKey, 13> kDialogKeys{{
    {"enter", DialogKind::None, KeyAction::ConfirmYes},
    {"y", DialogKind::Confirmation, KeyAction::ConfirmYes},
    {"y", DialogKind::TextInput, KeyAction::TextInput},
    {"n", DialogKind::Confirmation, KeyAction::ConfirmNo},
    {"n", DialogKind::TextInput, KeyAction::TextInput},
    {"esc", DialogKind::None, KeyAction::Cancel},
    {"ctrl+c", DialogKind::None, KeyAction::Cancel},
    {"backspace", DialogKind::TextInput, KeyAction::Backspace},
    {"down", DialogKind::None, KeyAction::NavigateDown},
    {"j", DialogKind::None, KeyAction::NavigateDown},
    {"up", DialogKind::None, KeyAction::NavigateUp},
    {"k", DialogKind::None, KeyAction::NavigateUp},
    {"?", DialogKind::Help, KeyAction::Help},
}};

KeyAction MapMainKey(std::string_view name) {
  for (const KeyBinding& row : kMainKeys) {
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
  // The name dialog types any other printable one-byte character.
  if (dialog == DialogKind::TextInput && name.size() == 1) {
    const auto c = static_cast<unsigned char>(name[0]);
    if (c >= 32 && c <= 126) return KeyAction::TextInput;
  }
  return KeyAction::None;
}

}  // namespace

std::span<const KeyBinding> MainKeys() { return kMainKeys; }

KeyAction MapKey(std::string_view name, DialogKind dialog) {
  return dialog == DialogKind::None ? MapMainKey(name) : MapDialogKey(name, dialog);
}

std::string HelpText() {
  std::vector<const KeyBinding*> rows;
  for (const KeyBinding& row : kMainKeys) {
    if (!row.HelpLine.empty()) rows.push_back(&row);
  }
  std::stable_sort(rows.begin(), rows.end(), [](const KeyBinding* a, const KeyBinding* b) {
    return a->HelpOrder < b->HelpOrder;
  });
  std::string text;
  std::string_view section;
  for (const KeyBinding* row : rows) {
    if (row->HelpSection != section) {
      if (!text.empty()) text += "\n\n";
      section = row->HelpSection;
      text.append(section);
      text += ':';
    }
    text += '\n';
    text.append(row->HelpLine);
  }
  return text;
}

}  // namespace corvalith::tui
