// One long-lived tmux client in control mode (tmux -C) that carries an
// Executor's tmux calls, so that the monitor does not start a tmux process
// for every capture, session check, resize or keystroke: each new client
// costs the tmux server work in proportion to its number of sessions.
//
// ControlExecutor wraps the Executor of a host (a LocalHost's runs real
// processes) and keeps every caller unchanged; the client itself is a
// long-lived program of that host (Host::Start). A tmux call that a control client can carry
// exactly as the tmux program would run it from its own command line becomes one line on the
// client's input; its reply becomes the Result the program would have given: the reply's lines
// (each with "\n") as Stdout and exit code 0, or, for a failed command, the lines as Stderr and
// exit code 1. Several commands joined by ";" make one line too, on which tmux runs them in turn
// and stops at the first that fails, as the program does; the Result then holds what each of them
// printed, in order. Every other call, and every tmux call the client cannot carry, goes to the
// wrapped Executor unchanged.
//
// The client starts on first use, on the server the tmux program would
// reach with the caller's -L/-S options from the host's environment (TMUX,
// TMUX_TMPDIR), and attaches to an existing session: with no
// output of its panes and no say in window sizes (client flags no-output and
// ignore-size), it changes no session's size and receives no pane output.
// It prefers a session that a client is attached to already (that session
// shows no change), then one of this program's ("qel_..."), then any. It
// creates no session and keeps no server running: with none running, or
// none with a session, calls run as processes until one of them succeeds. A
// client that dies is started again on the next call; a call whose reply was
// lost with it runs as a process instead. Too old a tmux (before 3.2, which
// brought the client flags), or starts that keep failing, leave every call
// to the wrapped Executor.
//
// Calls may come from any number of threads; one reader thread hands each
// call its own reply. Lines alone cannot tell a reply from the pane text in
// it: a captured pane may print any line, one equal to the reply's own
// closing guard included. So each call's line goes out in one write with a
// marker line after it, a display-message whose reply is the call's marker:
// a secret of the client (random, never shown in any pane) and the call's
// number. The call's reply is the block that the first command read after
// the previous marker opens; it ends at the last line equal to its closing
// guard (the same TIME, NUMBER and FLAGS) before the marker's block. Pane
// text can thus neither cut a reply short nor make it another call's. The
// commands of a joined call are told apart the same way: on its line, a
// display-message with the marker and the command's place in the call
// (KEY-NUMBER.PLACE) comes after each command but the last, and runs only
// when that command succeeded. A
// call whose context is cancelled while it waits returns at once, as a
// process call ended by a signal would (exit code -1, no error); its reply
// is dropped when it arrives.
//
// What differs from a process call, and is accepted: formats that describe
// the client (#{client_...}) describe the control client; the session it
// attaches to counts it as a client (#{session_attached}, list-clients,
// and its activity time when it attaches); each call costs the server one
// display-message more, its marker, and one more for each ";" it joins.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "exec/host.h"

namespace corvalith::tmux {

// `arg` in single quotes, each embedded quote written '\'' and each control
// character (a newline, a tab, DEL...) as an octal escape in double quotes
// ("\012"), which adjoins the quoted text in the same argument; tmux's
// command parser takes it back literally, with no expansion of "~", "$" or
// "#{...}" and no special meaning of ";", "{", "}", "#" or "%".
std::string QuoteControlArgument(std::string_view arg);

// The control-client lines of the commands that the tmux program would run
// for the arguments `args` (no global options) from its command line, one
// line a command: as the program does, an argument that ends in ";" ends a
// command (the rest of it, if any, being its last argument), unless the ";"
// follows a backslash, which the ";" then replaces ("a\;" is the argument
// "a;"); empty commands drop out. nullopt when a control client cannot
// carry them all so:
// - an argument that a line cannot hold: a NUL byte, or bytes that are not
//   UTF-8;
// - a command other than those that read or change sessions, windows, panes
//   and options (anything that needs a terminal, blocks, or acts on the
//   client itself), or one that would act on the control client's own
//   session for want of a -t target (or of -a, -g or -s where those reach
//   beyond a target); new-session only with -d; display-message only
//   with -p;
// - no command at all.
std::optional<std::vector<std::string>> ControlCommandLines(const std::vector<std::string>& args);

// The same commands on one line, joined by " ; ", on which tmux runs them
// as the program would.
std::optional<std::string> ControlCommandLine(const std::vector<std::string>& args);

// One reply of a control client: the lines between "%begin TIME NUMBER
// FLAGS" and the "%end" or "%error" line with the same TIME, NUMBER and
// FLAGS.
// A call of several commands is one reply: Text and Failed are its last
// command's, Earlier the text of those before it, which all succeeded.
struct ControlReply {
  bool Failed = false;     // ended by %error
  bool FromInput = false;  // FLAGS 1: a command read from the client's input
  std::string Text;        // the reply's lines, each followed by "\n"
  std::uint64_t Call = 0;  // the call whose marker followed it; 0 when FromInput is false
  std::string Earlier;     // the lines of the call's earlier commands, in order
};

// The Result the tmux program would have given for `reply`: what every
// command printed as Stdout, or, when the last one failed, what the others
// printed as Stdout and its message as Stderr.
exec::Result ControlResult(const ControlReply& reply);

// The line that follows call number `call` on the input of a client whose
// secret is `key`: display-message -p with the marker KEY-CALL, which tmux
// prints in a reply of its own.
std::string ControlMarkerLine(std::string_view key, std::uint64_t call);

// What call number `call` of a client whose secret is `key` writes for the
// command lines `commands` (ControlCommandLines): the commands on one line,
// joined by " ; " with display-message -p KEY-CALL.PLACE after each but the
// last (PLACE counting from 1), then the marker line; each line ends in
// "\n".
std::string ControlCallInput(std::string_view key, std::uint64_t call,
                             const std::vector<std::string>& commands);

// Reads the output of a control client whose markers begin with `key` (see
// ControlMarkerLine) one line at a time, without its "\n", and yields each
// reply once it is known to be whole:
// - a reply to a command read from the input (FLAGS 1) once the marker that
//   follows it has come; its text ends before the last line equal to its own
//   closing guard ("%end" or "%error" with its TIME, NUMBER and FLAGS) ahead
//   of the marker's block, and every other line, shaped like a guard or not,
//   is text;
// - any other reply (FLAGS 0: the client's own command line, hooks) at its
//   exact closing guard.
// A joined call's commands are read the same way, each up to the block of
// the marker of its place (KEY-CALL.PLACE) that follows it, the last up to
// the call's marker; their texts make one reply.
// Lines outside a reply (notifications such as %sessions-changed or %exit)
// are dropped. Output that no client gives (a marker with no reply before
// it, a marker's block that is not whole, places out of turn or after a
// command that failed) leaves the reader Broken: it yields nothing more,
// and the client is not to be trusted.
class ControlReplyReader {
 public:
  explicit ControlReplyReader(std::string key) : key_(std::move(key)) {}

  std::optional<ControlReply> Take(std::string_view line);
  bool Broken() const { return state_ == State::Broken; }

 private:
  enum class State { Between, InOther, InCall, InMarker, InPlaceMarker, BetweenPlaces, Broken };

  // A marker line of this client: the call's number, and the place of the
  // command it follows (0 for the call's own marker).
  struct Marker {
    std::uint64_t Call = 0;
    std::uint64_t Place = 0;
  };
  // The marker that `line` is; nullopt for any other line.
  std::optional<Marker> MarkerOf(std::string_view line) const;
  // Opens the block whose "%begin" carries `guard`.
  void Open(std::string_view guard, bool fromInput);

  std::string key_;
  State state_ = State::Between;
  std::string guard_;  // "TIME NUMBER FLAGS" of the open reply
  ControlReply reply_;
  size_t lines_ = 0;                // lines of the open reply so far
  std::optional<size_t> closedAt_;  // the text's size before its last closing guard
  bool closedFailed_ = false;       // that guard was "%error"
  // The guard of the line before, when it was a "%begin" of a command read
  // from the input.
  std::optional<std::string> lastBegin_;
  std::string markerGuard_;  // the guard of the marker's block
  // Of a joined call whose earlier commands were read: their text, their
  // number and the call's.
  std::string earlier_;
  std::uint64_t places_ = 0;
  std::uint64_t call_ = 0;
};

class ControlExecutor final : public exec::Executor {
 public:
  // Carries the tmux calls made on `host`; every other call runs through
  // the host's own Executor.
  explicit ControlExecutor(std::shared_ptr<exec::Host> host);
  ~ControlExecutor() override;
  ControlExecutor(const ControlExecutor&) = delete;
  ControlExecutor& operator=(const ControlExecutor&) = delete;

  Expected<exec::Result> Run(const Context& ctx, const std::string& name,
                             const std::vector<std::string>& args) override;
  // A tmux call with a `dir` (the program's working directory matters to
  // tmux) goes to the wrapped Executor.
  Expected<exec::Result> RunDir(const Context& ctx, const std::string& dir, const std::string& name,
                                const std::vector<std::string>& args) override;
  // Likewise with variables in `env` (they would reach a new session).
  Expected<exec::Result> RunDirEnv(const Context& ctx, const std::string& dir,
                                   const std::string& name, const std::vector<std::string>& args,
                                   const exec::EnvOverrides& env) override;

  // What the executor did so far, for tests and measurements.
  struct Counts {
    std::uint64_t Carried = 0;         // calls answered by a control client
    std::uint64_t PassedOn = 0;        // calls run by the wrapped Executor
    std::uint64_t ClientsStarted = 0;  // control clients that attached
  };
  Counts Stats() const;

 private:
  class Client;
  struct Slot;
  enum class Via { Run, RunDir, RunDirEnv };

  Expected<exec::Result> Route(const Context& ctx, Via via, const std::string& dir,
                               const std::string& name, const std::vector<std::string>& args,
                               const exec::EnvOverrides& env);
  Expected<exec::Result> PassOn(const Context& ctx, Via via, const std::string& dir,
                                const std::string& name, const std::vector<std::string>& args,
                                const exec::EnvOverrides& env, Slot* slot);
  // The running client of `slot`, started when there is none and one may
  // be started; nullptr when the call is to run as a process.
  std::shared_ptr<Client> ClientFor(const Context& ctx, Slot& slot);
  std::shared_ptr<Client> StartClient(const Context& ctx, Slot& slot);
  bool VersionUsable(const Context& ctx);

  std::shared_ptr<exec::Host> host_;
  std::shared_ptr<exec::Executor> fallback_;  // the host's own
  std::mutex mu_;  // guards slots_, every Slot's state, and version_
  // One slot per server: the caller's -L/-S options and the values of TMUX
  // and TMUX_TMPDIR.
  std::map<std::string, std::unique_ptr<Slot>> slots_;
  std::optional<bool> version_;  // whether this tmux has the client flags
  std::atomic<std::uint64_t> carried_{0};
  std::atomic<std::uint64_t> passedOn_{0};
  std::atomic<std::uint64_t> started_{0};
};

// A ControlExecutor on `host`, whose own Executor runs every call the
// control client does not carry.
std::shared_ptr<exec::Executor> MakeControlExecutor(std::shared_ptr<exec::Host> host);

// `host` with its programs run through MakeControlExecutor(host): the same
// host in every other respect.
std::shared_ptr<exec::Host> WithControlClient(std::shared_ptr<exec::Host> host);

}  // namespace corvalith::tmux
