// Looking at sessions and working beside them: capturing a pane (the
// whole screen, a range, or its bottom with the cursor), testing for a
// session, the instance's shell session, the attach command, and what the
// monitor running in a pane of its own asks of tmux for its notifications.
#include <algorithm>
#include <climits>

#include "base/strings.h"
#include "tmux/internal.h"
#include "tmux/session.h"

namespace corvalith::tmux {

namespace {

constexpr std::string_view kAgentPrefix = "qel_";
constexpr std::string_view kShellPrefix = "qelterm_";

Expected<std::string> Captured(Expected<exec::Result> captured) {
  if (!captured) return Fail(Error::Wrap("tmux capture-pane", captured.error()));
  if (captured->ExitCode != 0) {
    return Fail(internal::ExitFailure("tmux capture-pane", *captured));
  }
  return std::move(captured->Stdout);
}

// A cell count or line number of tmux's answer: a whole decimal number
// from 0 that fits an int.
bool ParseCount(std::string_view text, int* value) {
  auto number = internal::ParseNumber(text);
  if (!number || *number < 0 || *number > INT_MAX) return false;
  *value = static_cast<int>(*number);
  return true;
}

bool IsPaneId(std::string_view text) { return internal::IsId(text, '%'); }

}  // namespace

std::string TerminalSessionName(std::string_view sessionName) {
  std::string agent = SanitizeName(sessionName);
  // Swaps prefixes by length, without comparing them: "qel_api" loses four characters and becomes
  // "qelterm_api". The sanitized name must have at least four, or substr throws.
  return std::string(kShellPrefix) + agent.substr(kAgentPrefix.size());
}

// Agent names never match, since "qel_" and "qelterm_" differ at the fourth character.
bool IsTerminalSessionName(std::string_view name) { return name.starts_with(kShellPrefix); }

std::vector<std::string> Manager::AttachArgs(std::string_view name) const {
  std::vector<std::string> argv = {"tmux"};
  // The server's arguments go before the subcommand, the only place tmux reads its global options.
  for (auto& arg : server_.Args()) argv.push_back(std::move(arg));
  argv.insert(argv.end(), {"attach-session", "-t", ExactTarget(SessionFor(name))});
  return argv;
}

Expected<std::string> Manager::CapturePane(const Context& ctx, const std::string& name) const {
  // -p prints to stdout, which Captured returns; -e keeps the colour escapes.
  return Captured(Tmux(ctx, {"capture-pane", "-p", "-e", "-t", ExactTarget(SessionFor(name))}));
}

Expected<std::string> Manager::CapturePaneRange(const Context& ctx, const std::string& name,
                                                int from, int to) const {
  return Captured(Tmux(ctx, {"capture-pane", "-p", "-e", "-S", std::to_string(from), "-E",
                             std::to_string(to), "-t", ExactTarget(SessionFor(name))}));
}

Expected<PaneTail> Manager::CaptureTail(const Context& ctx, const std::string& name, int lines,
                                        int heightHint) const {
  const std::string target = ExactTarget(SessionFor(name));
  const int start = std::max(0, heightHint - std::max(0, lines));
  auto captured =
      Captured(Tmux(ctx, {"display-message", "-p", "-t", target, "#{cursor_y} #{pane_height}", ";",
                          "capture-pane", "-p", "-t", target, "-S", std::to_string(start)}));
  if (!captured) return Fail(captured.error());
  PaneTail tail;
  tail.Bytes = captured->size();
  // The first line tells the cursor and the height; the screen follows.
  const size_t eol = captured->find('\n');
  const std::string_view head =
      std::string_view(*captured).substr(0, eol == std::string::npos ? captured->size() : eol);
  const size_t space = head.find(' ');
  if (space == std::string_view::npos || !ParseCount(head.substr(0, space), &tail.CursorY) ||
      !ParseCount(head.substr(space + 1), &tail.Height)) {
    return Fail(
        Error("tmux capture-pane: unexpected output: " + std::string(TrimTrailingSpace(head))));
  }
  if (eol != std::string::npos) tail.Text = captured->substr(eol + 1);
  // tmux begins at the last line when START lies below the screen (the
  // pane shrank since the hint).
  tail.FirstLine = std::min(start, std::max(0, tail.Height - 1));
  return tail;
}

Expected<void> Manager::AllowPassthrough(const Context& ctx, const std::string& pane) const {
  if (!IsPaneId(pane)) return Fail(Error("tmux set-option: not a pane id: " + pane));
  auto set = Tmux(ctx, {"set-option", "-p", "-t", pane, "allow-passthrough", "on"});
  if (!set) return Fail(Error::Wrap("tmux set-option", set.error()));
  if (set->ExitCode != 0) return Fail(internal::ExitFailure("tmux set-option", *set));
  return {};
}

Expected<std::vector<std::string>> Manager::ClientTerminals(const Context& ctx,
                                                            const std::string& pane) const {
  if (!IsPaneId(pane)) return Fail(Error("tmux list-clients: not a pane id: " + pane));
  // A pane id names the session that holds the pane as well.
  auto listed =
      Tmux(ctx, {"list-clients", "-t", pane, "-F", "#{client_control_mode} #{client_termname}"});
  if (!listed) return Fail(Error::Wrap("tmux list-clients", listed.error()));
  if (listed->ExitCode != 0) return Fail(internal::ExitFailure("tmux list-clients", *listed));
  std::vector<std::string> terminals;
  ForEachLine(listed->Stdout, [&](std::string_view line) {
    // Control-mode clients (this program's own among them) have no
    // terminal of the user's.
    if (line.starts_with("1 ")) return;
    if (line.starts_with("0 ")) line.remove_prefix(2);
    line = TrimTrailingSpace(line);
    if (!line.empty()) terminals.emplace_back(line);
  });
  return terminals;
}

Expected<bool> Manager::PaneInView(const Context& ctx, const std::string& pane) const {
  if (!IsPaneId(pane)) return Fail(Error("tmux list-clients: not a pane id: " + pane));
  auto listed = Tmux(
      ctx, {"list-clients", "-t", pane, "-F", "#{client_control_mode} #{pane_id} #{client_flags}"});
  if (!listed) return Fail(Error::Wrap("tmux list-clients", listed.error()));
  if (listed->ExitCode != 0) return Fail(internal::ExitFailure("tmux list-clients", *listed));
  bool seen = false;
  const std::string shown = "0 " + pane + " ";
  ForEachLine(listed->Stdout, [&](std::string_view line) {
    if (!line.starts_with(shown)) return;
    // The flags are comma-separated words.
    std::string_view flags = line.substr(shown.size());
    while (!flags.empty() && !seen) {
      const std::size_t comma = flags.find(',');
      seen = TrimTrailingSpace(flags.substr(0, comma)) == "focused";
      flags.remove_prefix(comma == std::string_view::npos ? flags.size() : comma + 1);
    }
  });
  return seen;
}

Expected<bool> Manager::HasSession(const Context& ctx, const std::string& name) const {
  auto tested = Tmux(ctx, {"has-session", "-t", ExactTarget(SessionFor(name))});
  if (!tested) return Fail(Error::Wrap("tmux has-session", tested.error()));
  // A non-zero exit is an answer, false, not an error.
  return tested->ExitCode == 0;
}

Expected<std::string> Manager::CreateShellSession(const Context& ctx, const std::string& name,
                                                  const std::string& workDir) const {
  // Uses `name` as given, so callers pass the result of TerminalSessionName, as EnsureShellSession
  // does.
  return StartSession(ctx, name, workDir, /*program=*/"", /*agent=*/false, 0, 0);
}

}  // namespace corvalith::tmux
