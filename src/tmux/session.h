// The tmux adapter: the only part of the program that talks to tmux. It
// names sessions ("qel_" + the sanitized instance name for an agent,
// "qelterm_" + the same for the instance's shell), creates them,
// types into them, kills them, lists the program's sessions, captures what
// a session shows and builds the command that attaches to one, running the
// tmux program once per operation on its host. It keeps nothing but the
// host and the server it talks to, so one Manager may be used from several
// threads at once.
//
// Every call, the attach command included, names the server that holds the
// program's sessions (Server), so that a tmux client started with another
// environment (an attached client, which runs without TMUX) reaches the
// same server as the rest.
//
// Every -t target is written "=NAME:" so that tmux picks exactly the session
// NAME (its current window and pane) and never one whose name merely begins
// with NAME; "$ID:" picks the session with that id.
//
// Names, paths, commands and keys reach tmux literally: tmux's command
// parser takes an argument that ends in ";" for the end of a command, so
// such an ending is escaped (LiteralArgument), and where tmux expands
// formats (the -s name and the -c directory of new-session, the -c
// directory of new-window and of respawn-pane) every "#" is doubled
// (LiteralFormat). tmux does not expand formats in -t targets, in the
// command a window runs or in the keys of send-keys.
//
// In the error texts below, <cause> is the message of the error that kept
// tmux from running; the returned error wraps that error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"

namespace corvalith::tmux {

// Spaces, full stops and colons become "_"; then "qel_" is put in front
// unless the result already begins with it. Idempotent.
std::string SanitizeName(std::string_view name);

// Exactly SanitizeName(name): the session under which an instance runs.
std::string SessionName(std::string_view name);

// The -t argument that names exactly the session `sessionName`: "=NAME:".
std::string ExactTarget(std::string_view sessionName);

// The shell session that goes with an instance's agent session: "qelterm_"
// and the rest of SanitizeName(sessionName) after "qel_" ("auth" and
// "qel_auth" -> "qelterm_auth"). An agent's session always begins with
// "qel_" and a shell's never does, so the shell of one instance can never
// be the agent of another ("b" -> "qelterm_b", "b_term" -> "qel_b_term").
std::string TerminalSessionName(std::string_view sessionName);

// Whether `name` is a shell session's name as TerminalSessionName makes
// it: it begins with "qelterm_".
bool IsTerminalSessionName(std::string_view name);

// The session that an operation of the Manager given `name` acts on:
// `name` itself when it is a shell session's name, else SanitizeName(name).
std::string SessionFor(std::string_view name);

// Refuses a name under which tmux could not keep the instance's session:
// tmux rewrites a backslash, a "$" before a letter, "_" or "{", control
// characters and bytes that are not UTF-8 in session names, and no exact
// target finds the session under its own name then. The error's message is
// the reason, fit for the user: "a name cannot hold '\'", "a name cannot
// hold '$' before a letter, '_' or '{'", "a name cannot hold control
// characters", "the name is not valid UTF-8". CreateSession refuses such a
// session itself, after tmux has made it.
Expected<void> CheckName(std::string_view name);

// The -t argument that names exactly the session whose tmux id is
// `sessionId` ("$3" -> "$3:"). A server never gives one id to two sessions.
std::string IdTarget(std::string_view sessionId);

// Whether `text` is a tmux session id: "$" followed by decimal digits.
bool IsSessionId(std::string_view text);

// `text` with every "#" doubled, which tmux's format expansion turns back
// into `text` ("fix#H" -> "fix##H").
std::string LiteralFormat(std::string_view text);

// `text` as one argument that tmux's command parser hands on unchanged: a
// final ";" (which would end the command there) becomes "\;".
std::string LiteralArgument(std::string_view text);

// A tmux server: where the program's sessions live.
struct Server {
  // The path of the server's socket; empty for tmux's default server (the
  // socket "default" in tmux's directory under TMUX_TMPDIR, as tmux itself
  // finds it).
  std::string Socket;

  // The global options that make the tmux program reach this server:
  // {"-S", Socket}, or none for the default server.
  std::vector<std::string> Args() const;
};

// The server the tmux program reaches from the environment `env`: inside
// tmux (TMUX set and not empty), the server of the pane the program runs
// in, whose socket is TMUX's first comma-separated field, as tmux reads
// it; elsewhere the default server.
Server CurrentServer(exec::Environment& env);

// What list-panes tells of one pane of an agent's session.
struct PaneState {
  std::string Session;
  std::int64_t WindowActivity = 0;  // the window's last activity, seconds since the epoch
  bool Dead = false;                // its program exited and the pane stays
  int DeadStatus = -1;              // the program's exit status, when Dead; -1: not known
  int WindowWidth = 0;              // the size of the pane's window in cells
  int WindowHeight = 0;
};

// What display-message tells of a session: its id, whether its current
// pane is dead, its start directory (new-session -c) and its name.
struct SessionInfo {
  std::string Id;
  std::string Name;
  std::string Path;
  bool Dead = false;
};

// The bottom of a pane as CaptureTail reads it: plain text (no escapes),
// lines ended by "\n", from line FirstLine of the visible screen (0: its
// top) to its end, and where the cursor is.
struct PaneTail {
  std::string Text;
  int FirstLine = 0;      // the visible line Text begins with
  int CursorY = 0;        // the cursor's line, counted from the visible screen's top
  int Height = 0;         // the pane's height in lines
  std::size_t Bytes = 0;  // what tmux printed for it, all told
};

// Every operation sanitizes the name it is given first, so the plain
// instance name and its session name reach the same session; a shell
// session's name (IsTerminalSessionName) is taken as it is.
class Manager {
 public:
  // Every tmux call runs on `host` and goes to `server`: tmux's global
  // options Server::Args() come before each command's own arguments.
  Manager(std::shared_ptr<exec::Host> host, Server server)
      : host_(std::move(host)), server_(std::move(server)) {}

  // The same for the server that the host's environment names
  // (CurrentServer).
  explicit Manager(std::shared_ptr<exec::Host> host)
      : host_(std::move(host)), server_(CurrentServer(host_->Env())) {}

  // The command line that attaches the caller's terminal to the session
  // `name` (sanitized) of this server: {"tmux", [-S SOCKET,] "attach-session",
  // "-t", "=NAME:"}. The caller runs it with the terminal handed over (and
  // without TMUX, so that tmux does not refuse to nest); it ends when the
  // user detaches.
  std::vector<std::string> AttachArgs(std::string_view name) const;

  // Makes Ctrl+Q detach the clients attached to the session `name`
  // (sanitized) without touching the user's key bindings (detach_key.h):
  // the table kDetachKeyTable ("corvalith") becomes a copy of the root
  // table taken now plus the detach key, and the session's key-table
  // names it:
  //   list-keys -T root
  //   source-file -      (on its input: bind-key -T corvalith C-q
  //                       detach-client, unbind-key -q -a -T corvalith and
  //                       the root table's lines, retabled)
  //   bind-key -T corvalith C-q detach-client
  //     ; set-option -t =NAME: key-table corvalith
  //     ; show-options -v -t =NAME: key-table ; list-keys -T corvalith C-q
  // whose output must show both in place. With no bindings in the root
  // table there is no source-file, and the last command empties the table
  // and binds the key again after its first bind-key:
  //     ; unbind-key -q -a -T corvalith ; bind-key -T corvalith C-q
  //     detach-client
  // A copy that fails is passed over (the last one stays): every key but
  // the root table's still works as before, and so does Ctrl+Q. Errors,
  // when Ctrl+Q cannot be relied on: "tmux bind-key: <cause>", "tmux
  // bind-key failed (exit %d): %s", "tmux bind-key: the key did not take:
  // %s" (with what tmux read back).
  Expected<void> PrepareDetachKey(const Context& ctx, std::string_view name) const;

  // Starts `program` in `workDir` in a new detached session NAME whose
  // pane keeps 10000 lines of history and stays with its last screen when
  // the program exits, which takes the mouse and whose window is `width` x
  // `height` when both are positive, and returns the session's id ("$3"). Ids are unique while the
  // server runs; once its last session is gone the server ends, and the next one counts from "$0"
  // again. tmux sizes a pane's history when it makes the pane, so the session starts on a
  // placeholder window, gets its own history-limit and mouse options (never the server-wide ones),
  // and then the agent's window replaces the placeholder; that window starts on a placeholder too,
  // so that its remain-on-exit option is set before the program starts and can end, and the
  // program then takes the placeholder's place in its pane:
  //   new-session -d -P -F "#{session_id} #{window_id} #{session_name}"
  //               -s NAME -c workDir [-x width -y height] cat
  //   set-option -t $ID: history-limit 10000
  //   set-option -t $ID: mouse on
  //   new-window -k -P -F "#{window_id}" -t @WINDOW -c workDir cat
  //   set-option -w -t @AGENT remain-on-exit on
  //   respawn-pane -k -t @AGENT -c workDir program
  // Each is a single command, which a control client carries
  // (tmux/control.h). (-x/-y make the session's default-size, which the
  // agent's window takes.) The failures of the first two option settings
  // are ignored. Errors: "tmux new-session: <cause>" when tmux cannot be
  // run, "tmux new-session failed (exit %d): %s" with tmux's stderr (a
  // session of that name exists, say; nothing else runs then); "tmux
  // new-window: <cause>", "tmux new-window failed (exit %d): %s", and the
  // same for "tmux set-option" (remain-on-exit) and "tmux respawn-pane",
  // after which the half-made session is killed; "tmux new-session: tmux
  // names the session %s, not %s" when tmux rewrote the name (see
  // CheckName), the session killed again. Should tmux print no ids, the
  // targets fall back to the exact name (the session's current window) and
  // the id is "".
  Expected<std::string> CreateSession(const Context& ctx, const std::string& name,
                                      const std::string& workDir, const std::string& program,
                                      int width = 0, int height = 0) const;

  // send-keys -t NAME keys... (tmux types text literally and key names as
  // keys). Errors: "tmux send-keys: <cause>", "tmux send-keys failed (exit %d):
  // %s" (no such session, say: nothing is typed anywhere).
  Expected<void> SendKeys(const Context& ctx, const std::string& name,
                          const std::vector<std::string>& keys) const;

  // SendKeys with `cmd` and "Enter".
  Expected<void> SendCommand(const Context& ctx, const std::string& name,
                             const std::string& cmd) const;

  // SendKeys to the session with id `sessionId` (as CreateSession returns
  // it), so that the keys reach that session or none, even when another
  // session has taken its name since. Error "tmux send-keys: not a session
  // id: %s" when `sessionId` is no id; otherwise as SendKeys.
  Expected<void> SendKeysById(const Context& ctx, const std::string& sessionId,
                              const std::vector<std::string>& keys) const;

  // SendKeysById with `cmd` and "Enter".
  Expected<void> SendCommandById(const Context& ctx, const std::string& sessionId,
                                 const std::string& cmd) const;

  // Types `text` literally (send-keys -l, so that no word of it is taken
  // for a key name) and then Enter into the session with id `sessionId`,
  // in one tmux command:
  //   send-keys -t $ID: -l -- text ; send-keys -t $ID: Enter
  // Errors as for SendKeysById.
  Expected<void> SendLineById(const Context& ctx, const std::string& sessionId,
                              const std::string& text) const;

  // Types `text` into the session NAME's current pane as the user would,
  // then Enter, in one tmux call. A text of one line goes in literally:
  //   send-keys -t =NAME: -l -- text ; send-keys -t =NAME: Enter
  // A text of several lines (CR LF and CR count as line breaks too) goes in
  // as one paste, bracketed only when the program in the pane asked for
  // bracketed pastes (tmux then sends ESC[200~ and ESC[201~ around it), its
  // line breaks as CR, as a terminal pastes them:
  //   set-buffer -b BUF -- text ; paste-buffer -p -d -b BUF -t =NAME:
  //     ; send-keys -t =NAME: Enter
  // with BUF a buffer name of this call alone ("corvalith-PID-N"), which
  // the paste deletes. A line break that ends `text` is left out (Enter
  // follows anyway); an empty text is Enter alone. Errors: "tmux send-keys:
  // <cause>", "tmux send-keys failed (exit %d): %s" (no such session, say:
  // nothing is typed anywhere), with "paste-buffer" for "send-keys" in the
  // pasted form (tmux's message is that of the command that failed).
  Expected<void> TypeText(const Context& ctx, const std::string& name,
                          const std::string& text) const;

  // Lets the programs in the pane `pane` (a pane id, "%3", as TMUX_PANE
  // tells it) pass escape sequences through tmux to the terminal of its
  // clients (desktop notifications, say): set-option -p -t %3
  // allow-passthrough on, for that pane alone. Errors: "tmux set-option:
  // not a pane id: %s", "tmux set-option: <cause>", "tmux set-option failed
  // (exit %d): %s".
  Expected<void> AllowPassthrough(const Context& ctx, const std::string& pane) const;

  // The terminal names (#{client_termname}, "xterm-kitty", say) of the
  // clients attached to the session that holds the pane `pane` (a pane
  // id), in tmux's order, control-mode clients left out:
  //   list-clients -t %3 -F "#{client_control_mode} #{client_termname}"
  // Errors: "tmux list-clients: not a pane id: %s", "tmux list-clients:
  // <cause>", "tmux list-clients failed (exit %d): %s".
  Expected<std::vector<std::string>> ClientTerminals(const Context& ctx,
                                                     const std::string& pane) const;

  // Whether a client of the user's shows the pane `pane` (a pane id) as its
  // active pane and has the focus (tmux's "focused" client flag, which it
  // clears on a focus report from the client's terminal when its option
  // focus-events is on); control-mode clients, which tmux counts as
  // focused, do not count:
  //   list-clients -t %3 -F "#{client_control_mode} #{pane_id} #{client_flags}"
  // Errors as ClientTerminals's.
  Expected<bool> PaneInView(const Context& ctx, const std::string& pane) const;

  // kill-session -t NAME. Errors: "tmux kill-session: <cause>", "tmux
  // kill-session failed (exit %d): %s".
  Expected<void> Kill(const Context& ctx, const std::string& name) const;

  // The names of the server's sessions that begin with "qel_", in tmux's
  // order; an empty list when no server runs (any non-zero exit). Error:
  // "tmux list-sessions: <cause>" when tmux cannot be run.
  Expected<std::vector<std::string>> ListSessions(const Context& ctx) const;

  // The same listing, keeping every session of this program: agents'
  // ("qel_") and shells' ("qelterm_").
  Expected<std::vector<std::string>> ListProgramSessions(const Context& ctx) const;

  // The agents' sessions ("qel_") whose current pane runs its program:
  //   list-sessions -F "#{session_name} #{pane_dead}"
  // A session whose pane is dead (kept by remain-on-exit) is left out.
  // Errors as for ListSessions.
  Expected<std::vector<std::string>> ListLiveSessions(const Context& ctx) const;

  // Every pane of the agents' sessions ("qel_"), in tmux's order, from one
  // query of the server that asks for no more than the session check needs
  // (each field costs the server work for every pane it has):
  //   list-panes -a -F "#{window_activity} #{window_width} #{window_height}
  //                     #{?pane_dead,D#{pane_dead_status},L} #{session_name}"
  // ("L" for a pane whose program runs, "D" and its exit status, if tmux
  // knows it, for a dead one). When tmux knows no status for a dead pane,
  // the server is reminded of its exited children (SIGCHLD, to the pid
  // display-message -p -t =NAME: "#{pid}" tells) and asked once more.
  // An empty list when no server runs. Error "tmux list-panes: <cause>".
  Expected<std::vector<PaneState>> ListAgentPanes(const Context& ctx) const;

  // What tmux tells of the session NAME (display-message -p -t =NAME:), or
  // nothing when there is no such session (any non-zero exit). Error
  // "tmux display-message: <cause>".
  Expected<std::optional<SessionInfo>> DescribeSession(const Context& ctx,
                                                       const std::string& name) const;

  // The same for the session with id `sessionId` (-t $ID:). Error "tmux
  // display-message: not a session id: %s" when it is no id.
  Expected<std::optional<SessionInfo>> DescribeSessionById(const Context& ctx,
                                                           const std::string& sessionId) const;

  // The visible lines of the session's current pane, colours kept as SGR
  // escapes (capture-pane -p -e). Errors: "tmux capture-pane: <cause>", "tmux
  // capture-pane failed (exit %d): %s" (no such session, say).
  Expected<std::string> CapturePane(const Context& ctx, const std::string& name) const;

  // Lines `from` to `to` of the session's current pane, history included
  // (negative numbers reach into the history, 0 is the first visible line),
  // colours kept: capture-pane -p -e -S from -E to -t =NAME:. Errors as for
  // CapturePane.
  Expected<std::string> CapturePaneRange(const Context& ctx, const std::string& name, int from,
                                         int to) const;

  // The last `lines` visible lines of the session's current pane as plain
  // text, with the cursor's line and the pane's height, in one tmux call:
  //   display-message -p -t =NAME: "#{cursor_y} #{pane_height}"
  //     ; capture-pane -p -t =NAME: -S START
  // START is max(0, heightHint - lines), `heightHint` being the pane's
  // height as the caller last knew it (0: not known; the whole visible
  // screen is captured). The cursor is on line CursorY - FirstLine of Text
  // (negative or past its end: not among them, as when the pane grew since
  // the hint). Errors: "tmux capture-pane: <cause>", "tmux capture-pane
  // failed (exit %d): %s" (no such session, say), "tmux capture-pane:
  // unexpected output: %s" when tmux did not tell the cursor and height.
  Expected<PaneTail> CaptureTail(const Context& ctx, const std::string& name, int lines,
                                 int heightHint) const;

  // The number of lines in the history of the session's current pane
  // (#{history_size}). Errors: "tmux display-message: <cause>", "tmux
  // display-message failed (exit %d): %s", "tmux display-message: not a
  // number: %s".
  Expected<int> HistorySize(const Context& ctx, const std::string& name) const;

  // resize-window -t =NAME: -x width -y height: that session's window only.
  // tmux then keeps that size (the window's window-size becomes "manual")
  // until FollowClients. Errors: "tmux resize-window: <cause>", "tmux
  // resize-window failed (exit %d): %s".
  Expected<void> ResizeWindow(const Context& ctx, const std::string& name, int width,
                              int height) const;

  // Lets the session's window follow the size of the client attached to
  // it: set-option -w -t =NAME: window-size latest (that window only).
  // Errors: "tmux set-option: <cause>", "tmux set-option failed (exit %d):
  // %s".
  Expected<void> FollowClients(const Context& ctx, const std::string& name) const;

  // Starts `program` again in `workDir` in the session's current pane, whose
  // program ended (or is ended now): respawn-pane -k -t =NAME: -c workDir
  // program. The pane keeps its history. Errors: "tmux respawn-pane:
  // <cause>", "tmux respawn-pane failed (exit %d): %s".
  Expected<void> RespawnPane(const Context& ctx, const std::string& name,
                             const std::string& workDir, const std::string& program) const;

  // Whether a session of exactly that name runs: has-session exit 0. Any
  // non-zero exit (no such session, no server) is a no. Error: "tmux
  // has-session: <cause>" when tmux cannot be run.
  Expected<bool> HasSession(const Context& ctx, const std::string& name) const;

  // A detached session running tmux's default shell in `workDir`, made as
  // CreateSession makes one (placeholder, its own history-limit of 10000,
  // then new-window -k -t @WINDOW -c workDir without a command) but
  // without the mouse option; returns the session's id. Errors as for
  // CreateSession.
  Expected<std::string> CreateShellSession(const Context& ctx, const std::string& name,
                                           const std::string& workDir) const;

 private:
  // The creation shared by CreateSession and CreateShellSession; `program`
  // empty means tmux's default shell.
  Expected<std::string> StartSession(const Context& ctx, const std::string& name,
                                     const std::string& workDir, const std::string& program,
                                     bool agent, int width, int height) const;

  // The agent's part of StartSession: the window made by `newWindow`
  // (new-window -k ... without its command) on a placeholder, its
  // remain-on-exit option, then `program` in its pane.
  Expected<void> StartAgentWindow(const Context& ctx, std::vector<std::string> newWindow,
                                  const std::string& target, const std::string& dir,
                                  const std::string& program) const;

  // list-sessions -F "#{session_name}", keeping the lines that `keep`
  // accepts.
  template <class Keep>
  Expected<std::vector<std::string>> ListNames(const Context& ctx, Keep keep) const;

  // display-message -p -t `target` with the format of SessionInfo.
  Expected<std::optional<SessionInfo>> Describe(const Context& ctx,
                                                const std::string& target) const;

  // send-keys -t `target` keys..., with "--" before keys that would read
  // as flags.
  Expected<void> SendKeysTo(const Context& ctx, const std::string& target,
                            const std::vector<std::string>& keys) const;

  // Copies the root table's bindings into kDetachKeyTable (see
  // PrepareDetachKey): true when they went in, false when the root table
  // has none. Errors: "tmux list-keys: <cause>", "tmux list-keys failed
  // (exit %d): %s", "tmux source-file: <cause>", "tmux source-file failed
  // (exit %d): %s".
  Expected<bool> CopyRootTable(const Context& ctx) const;

  // Runs tmux with the server's options and then `args`.
  Expected<exec::Result> Tmux(const Context& ctx, std::vector<std::string> args) const;

  std::shared_ptr<exec::Host> host_;
  Server server_;
};

}  // namespace corvalith::tmux
