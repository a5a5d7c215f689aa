#include "tmux/session.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/strings.h"
#include "tmux/internal.h"

namespace corvalith::tmux {

using internal::ExitFailure;
using internal::IsId;
using internal::ParseNumber;

namespace {

constexpr std::string_view kPrefix = "qel_";
constexpr std::string_view kShellPrefix = "qelterm_";

// What the first window of a new session runs until the real window takes
// its place: a program that waits quietly and reads nothing but its input.
constexpr const char* kPlaceholder = "cat";

// What new-session prints with -P: the ids of the session and its window,
// and the name tmux gave the session.
constexpr const char* kIdsFormat = "#{session_id} #{window_id} #{session_name}";

// Whether a failed listing says that no server runs (its socket is
// missing, nothing listens on it, or the server went while it answered):
// then there are no sessions. Any
// other failure (a socket tmux may not open, a server of another version)
// says nothing about which sessions run.
bool NoServer(const exec::Result& run) {
  const std::string_view err = run.Stderr;
  return err.find("no server running") != std::string_view::npos ||
         err.find("server exited unexpectedly") != std::string_view::npos ||
         err.find("(No such file or directory)") != std::string_view::npos ||
         err.find("(Connection refused)") != std::string_view::npos;
}

struct NewIds {
  std::string Session;  // "$3"
  std::string Window;   // "@7"
  std::string Name;     // as tmux stored it
};

// The ids and the name in new-session's -P output; all empty when the ids
// are not there.
NewIds ParseIds(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  size_t first = out.find(' ');
  if (first == std::string_view::npos) return {};
  size_t second = out.find(' ', first + 1);
  if (second == std::string_view::npos) return {};
  std::string_view session = out.substr(0, first);
  std::string_view window = out.substr(first + 1, second - first - 1);
  if (!IsId(session, '$') || !IsId(window, '@')) return {};
  return {std::string(session), std::string(window), std::string(out.substr(second + 1))};
}

}  // namespace

namespace internal {

Error ExitFailure(std::string_view step, const exec::Result& run) {
  return Error(std::string(step) + " failed (exit " + std::to_string(run.ExitCode) +
               "): " + run.Stderr);
}

bool IsId(std::string_view text, char sigil) {
  if (text.size() < 2 || text[0] != sigil) return false;
  for (char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Expected<long long> ParseNumber(std::string_view text) {
  const std::string digits(TrimSpace(text));
  if (digits.empty()) return Fail(Error("not a number: " + digits));
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), &end, 10);
  if (errno != 0 || end == nullptr || *end != '\0') return Fail(Error("not a number: " + digits));
  return value;
}

}  // namespace internal

std::string SessionFor(std::string_view name) {
  if (IsTerminalSessionName(name)) return std::string(name);
  return SanitizeName(name);
}

std::string SanitizeName(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == ' ' || c == '.' || c == ':') c = '_';
  }
  if (out.starts_with(kPrefix)) return out;
  return std::string(kPrefix) + out;
}

std::string SessionName(std::string_view name) { return SanitizeName(name); }

std::vector<std::string> Server::Args() const {
  if (Socket.empty()) return {};
  return {"-S", Socket};
}

Server CurrentServer(exec::Environment& env) {
  // tmux takes the socket from TMUX up to its first comma (the server's pid
  // and the session's id follow) and ignores TMUX_TMPDIR then.
  const std::string tmux = env.Variable("TMUX").value_or("");
  return Server{tmux.substr(0, tmux.find(','))};
}

Expected<exec::Result> Manager::Tmux(const Context& ctx, std::vector<std::string> args) const {
  if (!server_.Socket.empty()) {
    std::vector<std::string> global = server_.Args();
    args.insert(args.begin(), global.begin(), global.end());
  }
  return host_->Programs()->Run(ctx, "tmux", args);
}

std::string ExactTarget(std::string_view sessionName) {
  std::string target;
  target.reserve(sessionName.size() + 2);
  target += '=';
  target += sessionName;
  target += ':';
  return target;
}

Expected<void> CheckName(std::string_view name) {
  const std::string session = SanitizeName(name);
  const auto* bytes = reinterpret_cast<const unsigned char*>(session.data());
  const size_t size = session.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = bytes[i];
    if (c < 0x20 || c == 0x7f) return Fail(Error("a name cannot hold control characters"));
    if (c == '\\') return Fail(Error("a name cannot hold '\\'"));
    if (c == '$' && i + 1 < size) {
      const unsigned char next = bytes[i + 1];
      if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_' ||
          next == '{') {
        return Fail(Error("a name cannot hold '$' before a letter, '_' or '{'"));
      }
    }
    if (c < 0x80) {
      ++i;
      continue;
    }
    // A UTF-8 sequence: its lead byte, then continuation bytes 10xxxxxx,
    // shortest form only, no surrogates, nothing above U+10FFFF.
    size_t length = 0;
    unsigned int point = 0;
    if (c >= 0xc2 && c <= 0xdf) {
      length = 2;
      point = c & 0x1fu;
    } else if (c >= 0xe0 && c <= 0xef) {
      length = 3;
      point = c & 0x0fu;
    } else if (c >= 0xf0 && c <= 0xf4) {
      length = 4;
      point = c & 0x07u;
    } else {
      return Fail(Error("the name is not valid UTF-8"));
    }
    if (i + length > size) return Fail(Error("the name is not valid UTF-8"));
    for (size_t k = 1; k < length; ++k) {
      if ((bytes[i + k] & 0xc0u) != 0x80u) return Fail(Error("the name is not valid UTF-8"));
      point = (point << 6) | (bytes[i + k] & 0x3fu);
    }
    const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
    if (overlong || (point >= 0xd800 && point <= 0xdfff) || point > 0x10ffff) {
      return Fail(Error("the name is not valid UTF-8"));
    }
    i += length;
  }
  return {};
}

std::string IdTarget(std::string_view sessionId) { return std::string(sessionId) + ":"; }

bool IsSessionId(std::string_view text) { return IsId(text, '$'); }

std::string LiteralFormat(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '#') out += '#';
  }
  return out;
}

std::string LiteralArgument(std::string_view text) {
  std::string out(text);
  if (out.ends_with(';')) out.insert(out.size() - 1, 1, '\\');
  return out;
}

Expected<std::string> Manager::CreateSession(const Context& ctx, const std::string& name,
                                             const std::string& workDir, const std::string& program,
                                             int width, int height) const {
  return StartSession(ctx, name, workDir, program, /*agent=*/true, width, height);
}

Expected<std::string> Manager::StartSession(const Context& ctx, const std::string& name,
                                            const std::string& workDir, const std::string& program,
                                            bool agent, int width, int height) const {
  const std::string session = SessionFor(name);
  const std::string dir = LiteralArgument(LiteralFormat(workDir));
  std::vector<std::string> newSession = {
      "new-session", "-d", "-P", "-F", kIdsFormat, "-s", LiteralArgument(LiteralFormat(session)),
      "-c",          dir};
  if (width > 0 && height > 0) {
    newSession.insert(newSession.end(),
                      {"-x", std::to_string(width), "-y", std::to_string(height)});
  }
  newSession.emplace_back(kPlaceholder);
  auto created = Tmux(ctx, newSession);
  if (!created) return Fail(Error::Wrap("tmux new-session", created.error()));
  if (created->ExitCode != 0) return Fail(ExitFailure("tmux new-session", *created));

  const NewIds ids = ParseIds(created->Stdout);
  const std::string target = ids.Session.empty() ? ExactTarget(session) : IdTarget(ids.Session);
  const std::string placeholder = ids.Window.empty() ? target + "^" : ids.Window;
  // tmux rewrites some characters of a session name ("$x" becomes "\$x",
  // a tab "\t"); such a session could never be found under its name again.
  if (!ids.Session.empty() && ids.Name != session) {
    (void)Tmux(ctx, {"kill-session", "-t", target});
    return Fail(Error("tmux new-session: tmux names the session " + ids.Name + ", not " + session));
  }

  // The options only make the session nicer to use, so their failures are
  // ignored. The history limit must be in place before the real window is
  // made: a pane keeps the limit it was made with.
  (void)Tmux(ctx, {"set-option", "-t", target, "history-limit", "10000"});
  if (agent) (void)Tmux(ctx, {"set-option", "-t", target, "mouse", "on"});

  // -k puts the new window in the placeholder's place without ending the
  // session in between.
  std::vector<std::string> args = {"new-window", "-k", "-t", placeholder, "-c", dir};
  if (!agent) {
    auto window = Tmux(ctx, args);
    if (!window || window->ExitCode != 0) {
      // A session without its shell is of no use; take it away again.
      (void)Tmux(ctx, {"kill-session", "-t", target});
      if (!window) return Fail(Error::Wrap("tmux new-window", window.error()));
      return Fail(ExitFailure("tmux new-window", *window));
    }
    return ids.Session;
  }
  auto started = StartAgentWindow(ctx, std::move(args), target, dir, program);
  if (!started) {
    // A session without its program is of no use; take it away again.
    (void)Tmux(ctx, {"kill-session", "-t", target});
    return Fail(started.error());
  }
  return ids.Session;
}

Expected<void> Manager::StartAgentWindow(const Context& ctx, std::vector<std::string> newWindow,
                                         const std::string& target, const std::string& dir,
                                         const std::string& program) const {
  // The window comes with a placeholder of its own, so that its
  // remain-on-exit option is set before the program starts and can end:
  // each command is one of those that the control client carries.
  newWindow.insert(newWindow.begin() + 2, {"-P", "-F", "#{window_id}"});
  newWindow.emplace_back(kPlaceholder);
  auto window = Tmux(ctx, newWindow);
  if (!window) return Fail(Error::Wrap("tmux new-window", window.error()));
  if (window->ExitCode != 0) return Fail(ExitFailure("tmux new-window", *window));
  // The window made is the session's current one, for want of its id.
  std::string_view printed = TrimSpace(window->Stdout);
  const std::string agentWindow = IsId(printed, '@') ? std::string(printed) : target;

  // Only that window keeps its pane when its program ends.
  auto kept = Tmux(ctx, {"set-option", "-w", "-t", agentWindow, "remain-on-exit", "on"});
  if (!kept) return Fail(Error::Wrap("tmux set-option", kept.error()));
  if (kept->ExitCode != 0) return Fail(ExitFailure("tmux set-option", *kept));

  std::vector<std::string> respawn = {"respawn-pane", "-k", "-t", agentWindow, "-c", dir};
  if (!program.empty()) {
    if (program.size() > 1 && program[0] == '-') respawn.emplace_back("--");
    respawn.push_back(LiteralArgument(program));
  }
  auto started = Tmux(ctx, respawn);
  if (!started) return Fail(Error::Wrap("tmux respawn-pane", started.error()));
  if (started->ExitCode != 0) return Fail(ExitFailure("tmux respawn-pane", *started));
  return {};
}

Expected<int> Manager::HistorySize(const Context& ctx, const std::string& name) const {
  auto shown =
      Tmux(ctx, {"display-message", "-p", "-t", ExactTarget(SessionFor(name)), "#{history_size}"});
  if (!shown) return Fail(Error::Wrap("tmux display-message", shown.error()));
  if (shown->ExitCode != 0) return Fail(ExitFailure("tmux display-message", *shown));
  auto size = ParseNumber(shown->Stdout);
  if (!size || *size < 0 || *size > INT_MAX) {
    return Fail(
        Error("tmux display-message: not a number: " + std::string(TrimSpace(shown->Stdout))));
  }
  return static_cast<int>(*size);
}

Expected<void> Manager::ResizeWindow(const Context& ctx, const std::string& name, int width,
                                     int height) const {
  auto resized = Tmux(ctx, {"resize-window", "-t", ExactTarget(SessionFor(name)), "-x",
                            std::to_string(width), "-y", std::to_string(height)});
  if (!resized) return Fail(Error::Wrap("tmux resize-window", resized.error()));
  if (resized->ExitCode != 0) return Fail(ExitFailure("tmux resize-window", *resized));
  return {};
}

Expected<void> Manager::FollowClients(const Context& ctx, const std::string& name) const {
  auto set =
      Tmux(ctx, {"set-option", "-w", "-t", ExactTarget(SessionFor(name)), "window-size", "latest"});
  if (!set) return Fail(Error::Wrap("tmux set-option", set.error()));
  if (set->ExitCode != 0) return Fail(ExitFailure("tmux set-option", *set));
  return {};
}

Expected<void> Manager::RespawnPane(const Context& ctx, const std::string& name,
                                    const std::string& workDir, const std::string& program) const {
  std::vector<std::string> args = {"respawn-pane", "-k",
                                   "-t",           ExactTarget(SessionFor(name)),
                                   "-c",           LiteralArgument(LiteralFormat(workDir))};
  if (!program.empty()) {
    if (program.size() > 1 && program[0] == '-') args.emplace_back("--");
    args.push_back(LiteralArgument(program));
  }
  auto respawned = Tmux(ctx, args);
  if (!respawned) return Fail(Error::Wrap("tmux respawn-pane", respawned.error()));
  if (respawned->ExitCode != 0) return Fail(ExitFailure("tmux respawn-pane", *respawned));
  return {};
}

Expected<void> Manager::Kill(const Context& ctx, const std::string& name) const {
  auto killed = Tmux(ctx, {"kill-session", "-t", ExactTarget(SessionFor(name))});
  if (!killed) return Fail(Error::Wrap("tmux kill-session", killed.error()));
  if (killed->ExitCode != 0) return Fail(ExitFailure("tmux kill-session", *killed));
  return {};
}

template <class Keep>
Expected<std::vector<std::string>> Manager::ListNames(const Context& ctx, Keep keep) const {
  auto listed = Tmux(ctx, {"list-sessions", "-F", "#{session_name}"});
  if (!listed) return Fail(Error::Wrap("tmux list-sessions", listed.error()));
  std::vector<std::string> names;
  if (listed->ExitCode != 0) {
    if (NoServer(*listed)) return names;
    return Fail(ExitFailure("tmux list-sessions", *listed));
  }

  ForEachLine(TrimSpace(listed->Stdout), [&](std::string_view line) {
    if (keep(line)) names.emplace_back(line);
  });
  return names;
}

Expected<std::vector<std::string>> Manager::ListSessions(const Context& ctx) const {
  return ListNames(ctx, [](std::string_view line) { return line.starts_with(kPrefix); });
}

Expected<std::vector<std::string>> Manager::ListProgramSessions(const Context& ctx) const {
  return ListNames(ctx, [](std::string_view line) {
    return line.starts_with(kPrefix) || line.starts_with(kShellPrefix);
  });
}

Expected<std::vector<std::string>> Manager::ListLiveSessions(const Context& ctx) const {
  auto listed = Tmux(ctx, {"list-sessions", "-F", "#{session_name} #{pane_dead}"});
  if (!listed) return Fail(Error::Wrap("tmux list-sessions", listed.error()));
  std::vector<std::string> names;
  if (listed->ExitCode != 0) return names;
  ForEachLine(TrimSpace(listed->Stdout), [&](std::string_view line) {
    // The flag follows the last space; a session name of this program holds
    // none, but another program's might.
    const size_t space = line.rfind(' ');
    if (space != std::string_view::npos) {
      const std::string_view flag = line.substr(space + 1);
      if (flag == "1") return;
      if (flag == "0") line = line.substr(0, space);
    }
    if (line.starts_with(kPrefix)) names.emplace_back(line);
  });
  return names;
}

namespace {

// What ListAgentPanes asks of every pane: its window's activity and size,
// "L" while its program runs or "D" and the exit status tmux knows (if
// any) once it is dead, and its session's name, last, as it may hold
// spaces. The status is asked for only of a dead pane, and the server's pid
// only when a status is missing: every field costs the server work for
// each of its panes.
constexpr const char* kAgentPanesFormat =
    "#{window_activity} #{window_width} #{window_height} #{?pane_dead,D#{pane_dead_status},L} "
    "#{session_name}";

// The panes of the agents' sessions in list-panes' answer, and the first
// session whose dead pane lacks its status, if any.
struct AgentPanes {
  std::vector<PaneState> Panes;
  std::optional<std::string> StatusMissing;
};

// A size field: a positive number of cells, 0 for anything else.
int CellCount(std::string_view text) {
  auto cells = ParseNumber(text);
  return cells && *cells > 0 && *cells <= INT_MAX ? static_cast<int>(*cells) : 0;
}

AgentPanes ParseAgentPanes(std::string_view out) {
  AgentPanes parsed;
  ForEachLine(out, [&](std::string_view line) {
    // Four fields, each ended by one space, then the name.
    std::string_view fields[4];
    for (std::string_view& field : fields) {
      const size_t end = line.find(' ');
      if (end == std::string_view::npos) return;
      field = line.substr(0, end);
      line.remove_prefix(end + 1);
    }
    const std::string_view state = fields[3];
    if (!line.starts_with(kPrefix) || state.empty() || (state[0] != 'L' && state[0] != 'D')) {
      return;
    }
    PaneState pane;
    pane.Session = std::string(line);
    pane.WindowActivity = ParseNumber(fields[0]).value_or(0);
    pane.WindowWidth = CellCount(fields[1]);
    pane.WindowHeight = CellCount(fields[2]);
    pane.Dead = state[0] == 'D';
    if (pane.Dead) {
      auto status = ParseNumber(state.substr(1));
      if (status && *status >= 0 && *status <= INT_MAX) {
        pane.DeadStatus = static_cast<int>(*status);
      } else if (!parsed.StatusMissing) {
        parsed.StatusMissing = pane.Session;
      }
    }
    parsed.Panes.push_back(std::move(pane));
  });
  return parsed;
}

}  // namespace

Expected<std::vector<PaneState>> Manager::ListAgentPanes(const Context& ctx) const {
  const std::vector<std::string> args = {"list-panes", "-a", "-F", kAgentPanesFormat};
  AgentPanes parsed;
  // tmux 3.3 can miss the signal that a pane's program ended: the pane is
  // dead (its terminal closed) but its status never comes, and the program
  // stays a zombie. The same signal sent again makes the server collect it
  // and write its notice; the second answer then has the status.
  for (int round = 0; round < 2; ++round) {
    auto listed = Tmux(ctx, args);
    if (!listed) return Fail(Error::Wrap("tmux list-panes", listed.error()));
    if (listed->ExitCode != 0) return std::vector<PaneState>{};
    parsed = ParseAgentPanes(listed->Stdout);
    if (!parsed.StatusMissing || round > 0) break;
    auto shown =
        Tmux(ctx, {"display-message", "-p", "-t", ExactTarget(*parsed.StatusMissing), "#{pid}"});
    if (!shown || shown->ExitCode != 0) break;
    const auto pid = ParseNumber(shown->Stdout);
    if (!pid || *pid <= 1 || *pid > INT_MAX) break;
    host_->NotifyChildExited(static_cast<int>(*pid));
  }
  return std::move(parsed.Panes);
}

Expected<std::optional<SessionInfo>> Manager::Describe(const Context& ctx,
                                                       const std::string& target) const {
  // The path comes last, on a line of its own: it may hold anything.
  auto shown = Tmux(ctx, {"display-message", "-p", "-t", target,
                          "#{session_id} #{pane_dead} #{session_name}\n#{session_path}"});
  if (!shown) return Fail(Error::Wrap("tmux display-message", shown.error()));
  if (shown->ExitCode != 0) return std::optional<SessionInfo>();
  std::string_view out = shown->Stdout;
  if (out.ends_with('\n')) out.remove_suffix(1);
  const size_t lineEnd = out.find('\n');
  std::string_view head = out.substr(0, lineEnd);
  SessionInfo info;
  if (lineEnd != std::string_view::npos) info.Path = std::string(out.substr(lineEnd + 1));
  const size_t first = head.find(' ');
  const size_t second = first == std::string_view::npos ? first : head.find(' ', first + 1);
  if (second == std::string_view::npos) {
    return Fail(Error("tmux display-message: unexpected output: " + shown->Stdout));
  }
  info.Id = std::string(head.substr(0, first));
  // tmux 3.3 answers a target it cannot find with the formats expanded
  // against nothing and exit status 0: no session id means no session.
  if (!IsSessionId(info.Id)) return std::optional<SessionInfo>();
  info.Dead = head.substr(first + 1, second - first - 1) == "1";
  info.Name = std::string(head.substr(second + 1));
  return std::optional<SessionInfo>(std::move(info));
}

Expected<std::optional<SessionInfo>> Manager::DescribeSession(const Context& ctx,
                                                              const std::string& name) const {
  return Describe(ctx, ExactTarget(SessionFor(name)));
}

Expected<std::optional<SessionInfo>> Manager::DescribeSessionById(
    const Context& ctx, const std::string& sessionId) const {
  if (!IsSessionId(sessionId)) {
    return Fail(Error("tmux display-message: not a session id: " + sessionId));
  }
  return Describe(ctx, IdTarget(sessionId));
}

}  // namespace corvalith::tmux
