// The control-mode client behind ControlExecutor: which calls it can carry,
// the line that carries one, reading its replies, and starting, using and
// replacing the client process.
#include "tmux/control.h"

#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>
#include <utility>

namespace corvalith::tmux {

namespace {

// Starts that failed (or clients that died before answering anything) in a
// row, after which a server's calls all run as processes.
constexpr int kMaxFailedStarts = 3;

// How long a start waits for tmux to answer the attach before it gives up
// on the client (a server that does not answer at all).
constexpr std::chrono::seconds kAttachTimeout{10};

// What the client keeps of its own standard error, for the error of a
// failed start.
constexpr size_t kMaxStderr = 4096;

// The sessions to choose from: "ATTACHED ID NAME" per line.
constexpr const char* kSessionFormat = "#{session_attached} #{session_id} #{session_name}";

// The prefix of this program's session names.
constexpr std::string_view kSessionPrefix = "qel_";

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool IsUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    unsigned min;
    unsigned code;
    if ((byte & 0xE0) == 0xC0) {
      length = 2;
      min = 0x80;
      code = byte & 0x1Fu;
    } else if ((byte & 0xF0) == 0xE0) {
      length = 3;
      min = 0x800;
      code = byte & 0x0Fu;
    } else if ((byte & 0xF8) == 0xF0) {
      length = 4;
      min = 0x10000;
      code = byte & 0x07u;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Whether one line can hold `arg` quoted, and tmux reads it back as the
// program's command line would have given it.
bool CarriesLiterally(std::string_view arg) {
  return arg.find('\0') == std::string_view::npos && IsUtf8(arg);
}

// A control character, which a line holds only as an escape.
bool IsControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

// A tmux command that a control client may carry, with the options of tmux
// 3.3a. An option letter not listed here (a newer tmux's) makes a call run
// as a process.
struct CommandShape {
  std::string_view Name;
  std::string_view Alias;
  std::string_view Flags;      // getopt letters, ':' after one that takes a value
  std::string_view OneOf;      // at least one of these letters must be given
  std::string_view AlsoNeeds;  // each of these letters must be given
  std::string_view Refused;    // letters that need the program (a terminal, a mouse)
};

constexpr CommandShape kCommands[] = {
    {"capture-pane", "capturep", "ab:CeE:JNpPqS:t:", "t", "", ""},
    {"clear-history", "clearhist", "t:", "t", "", ""},
    {"display-message", "display", "ac:d:F:INpt:v", "t", "p", "cI"},
    {"has-session", "has", "t:", "t", "", ""},
    {"kill-pane", "killp", "at:", "t", "", ""},
    {"kill-session", "", "aCt:", "t", "", ""},
    {"kill-window", "killw", "at:", "t", "", ""},
    {"list-clients", "lsc", "F:f:t:", "t", "", ""},
    {"list-panes", "lsp", "asF:f:t:", "ta", "", ""},
    {"list-sessions", "ls", "F:f:", "", "", ""},
    {"list-windows", "lsw", "aF:f:t:", "ta", "", ""},
    {"new-session", "new", "Ac:dDe:EF:f:n:Ps:t:x:Xy:", "d", "", "ADXf"},
    {"new-window", "neww", "abc:de:F:kn:PSt:", "t", "", ""},
    // A named buffer only, pasted into a pane named: never the clipboard of
    // a client, nor the control client's own pane.
    {"paste-buffer", "pasteb", "db:prs:t:", "t", "b", ""},
    {"rename-session", "rename", "t:", "t", "", ""},
    {"rename-window", "renamew", "t:", "t", "", ""},
    {"resize-pane", "resizep", "DLMRTt:Ux:y:Z", "t", "", "M"},
    {"resize-window", "resizew", "aADLRt:Ux:y:", "t", "", ""},
    {"respawn-pane", "respawnp", "c:e:kt:", "t", "", ""},
    {"send-keys", "send", "FHlMN:Rt:X", "t", "", "M"},
    {"set-buffer", "setb", "ab:n:t:w", "", "b", "tw"},
    {"set-option", "set", "aFgopqst:uUw", "tgs", "", ""},
    {"set-window-option", "setw", "aFgoqt:u", "tg", "", ""},
    {"show-options", "show", "AgHpqst:vw", "tgs", "", ""},
    {"show-window-options", "showw", "gvt:", "tg", "", ""},
};

const CommandShape* FindCommand(std::string_view name) {
  for (const auto& setup : kCommands) {
    if (name == setup.Name || (!setup.Alias.empty() && name == setup.Alias)) return &setup;
  }
  return nullptr;
}

// The option letters given to `setup`, read as tmux reads them (clustered
// letters, a value in the same argument or the next, "--" or the first
// argument that is no option ending them); nullopt for a letter the setup
// does not know or a value that is missing.
std::optional<std::string> GivenOptions(const CommandShape& setup,
                                        const std::vector<std::string>& args) {
  std::string given;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    for (size_t k = 1; k < arg.size(); ++k) {
      char letter = arg[k];
      size_t at = letter == ':' ? std::string_view::npos : setup.Flags.find(letter);
      if (at == std::string_view::npos) return std::nullopt;
      given += letter;
      bool takesValue = at + 1 < setup.Flags.size() && setup.Flags[at + 1] == ':';
      if (!takesValue) continue;
      if (k + 1 == arg.size()) {
        if (++i == args.size()) return std::nullopt;
      }
      break;
    }
  }
  return given;
}

bool Holds(std::string_view letters, char letter) {
  return letters.find(letter) != std::string_view::npos;
}

bool MayCarry(const CommandShape& setup, std::string_view given) {
  for (char letter : given) {
    if (Holds(setup.Refused, letter)) return false;
  }
  for (char letter : setup.AlsoNeeds) {
    if (!Holds(given, letter)) return false;
  }
  if (setup.OneOf.empty()) return true;
  for (char letter : setup.OneOf) {
    if (Holds(given, letter)) return true;
  }
  return false;
}

// Three decimal numbers with one space between them: the TIME, NUMBER and
// FLAGS of a guard line. Sets `fromInput` from FLAGS.
bool ParseGuard(std::string_view guard, bool* fromInput) {
  int numbers = 0;
  size_t i = 0;
  std::string_view last;
  while (i < guard.size()) {
    size_t start = i;
    while (i < guard.size() && guard[i] >= '0' && guard[i] <= '9') ++i;
    if (i == start) return false;
    last = guard.substr(start, i - start);
    ++numbers;
    if (i == guard.size()) break;
    if (guard[i] != ' ' || numbers == 3) return false;
    ++i;
    if (i == guard.size()) return false;
  }
  if (numbers != 3) return false;
  *fromInput = last == "1";
  return true;
}

// The guard of a "%begin TIME NUMBER FLAGS" line, and whether FLAGS says
// that the command came from the client's input.
struct Begin {
  std::string_view Guard;
  bool FromInput = false;
};

std::optional<Begin> BeginGuard(std::string_view line) {
  constexpr std::string_view kBegin = "%begin ";
  if (line.substr(0, kBegin.size()) != kBegin) return std::nullopt;
  Begin begin;
  begin.Guard = line.substr(kBegin.size());
  if (!ParseGuard(begin.Guard, &begin.FromInput)) return std::nullopt;
  return begin;
}

// Whether `line` is "%end GUARD" or "%error GUARD"; `failed` tells which.
bool ClosesWith(std::string_view line, std::string_view guard, bool* failed) {
  constexpr std::string_view kEnd = "%end ";
  constexpr std::string_view kError = "%error ";
  for (std::string_view word : {kEnd, kError}) {
    if (line.size() == word.size() + guard.size() && line.substr(0, word.size()) == word &&
        line.substr(word.size()) == guard) {
      *failed = word == kError;
      return true;
    }
  }
  return false;
}

// The caller's global options that pick a server (-L NAME, -S PATH, each
// also written as one argument), and where the command starts; nullopt for
// any other global option.
struct SplitArgs {
  std::vector<std::string> Globals;
  std::vector<std::string> Command;
};

std::optional<SplitArgs> SplitGlobals(const std::vector<std::string>& args) {
  SplitArgs split;
  size_t i = 0;
  while (i < args.size() && args[i].size() >= 2 && args[i][0] == '-') {
    const std::string& arg = args[i];
    if (arg[1] != 'L' && arg[1] != 'S') return std::nullopt;
    split.Globals.push_back(arg);
    if (arg.size() == 2) {
      if (++i == args.size()) return std::nullopt;
      split.Globals.push_back(args[i]);
    }
    ++i;
  }
  split.Command.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return split;
}

// The key of the server that the tmux program would reach with `globals`
// from the environment `env` now.
std::string ServerKey(const std::vector<std::string>& globals, exec::Environment& env) {
  std::string key;
  for (const auto& g : globals) key += g + '\0';
  key +=
      '\x01' + env.Variable("TMUX").value_or("") + '\0' + env.Variable("TMUX_TMPDIR").value_or("");
  return key;
}

// Whether `version` ("tmux 3.3a", "tmux next-3.4") is at least 3.2; true
// when it names no number (a build from source), since the start itself
// then tells.
bool HasClientFlags(std::string_view version) {
  size_t digit = version.find_first_of("0123456789");
  if (digit == std::string_view::npos) return true;
  int major = 0;
  size_t i = digit;
  while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
    major = major * 10 + (version[i++] - '0');
  }
  int minor = 0;
  if (i < version.size() && version[i] == '.') {
    ++i;
    while (i < version.size() && version[i] >= '0' && version[i] <= '9') {
      minor = minor * 10 + (version[i++] - '0');
    }
  }
  return major > 3 || (major == 3 && minor >= 2);
}

// The session to attach to from list-sessions output in kSessionFormat:
// the first one with a client attached, else the first of this program's,
// else the first; its id ("$3"). Empty when there is none.
std::string ChooseSession(std::string_view listing) {
  std::string ours;
  std::string any;
  while (!listing.empty()) {
    size_t eol = listing.find('\n');
    std::string_view line = listing.substr(0, eol);
    listing.remove_prefix(eol == std::string_view::npos ? listing.size() : eol + 1);
    size_t first = line.find(' ');
    if (first == std::string_view::npos) continue;
    size_t second = line.find(' ', first + 1);
    std::string_view attached = line.substr(0, first);
    std::string_view id = line.substr(
        first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);
    std::string_view name =
        second == std::string_view::npos ? std::string_view() : line.substr(second + 1);
    if (id.size() < 2 || id[0] != '$') continue;
    if (!attached.empty() && attached != "0") return std::string(id);
    if (ours.empty() && name.substr(0, kSessionPrefix.size()) == kSessionPrefix) ours = id;
    if (any.empty()) any = id;
  }
  return !ours.empty() ? ours : any;
}

}  // namespace

std::string QuoteControlArgument(std::string_view arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') {
      quoted += "'\\''";
    } else if (IsControl(c)) {
      // Out of the single quotes, into double ones for the escape, and back.
      auto byte = static_cast<unsigned char>(c);
      quoted += "'\"\\";
      quoted += static_cast<char>('0' + (byte >> 6));
      quoted += static_cast<char>('0' + ((byte >> 3) & 7));
      quoted += static_cast<char>('0' + (byte & 7));
      quoted += "\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::optional<std::vector<std::string>> ControlCommandLines(const std::vector<std::string>& args) {
  // The commands as the program's command line splits them.
  std::vector<std::vector<std::string>> commands(1);
  for (const std::string& arg : args) {
    if (arg.empty() || arg.back() != ';') {
      commands.back().push_back(arg);
      continue;
    }
    std::string rest = arg.substr(0, arg.size() - 1);
    if (!rest.empty() && rest.back() == '\\') {
      rest.back() = ';';
      commands.back().push_back(std::move(rest));
      continue;
    }
    if (!rest.empty()) commands.back().push_back(std::move(rest));
    commands.emplace_back();
  }
  std::vector<std::string> lines;
  for (const auto& command : commands) {
    if (command.empty()) continue;
    const CommandShape* setup = FindCommand(command[0]);
    if (setup == nullptr) return std::nullopt;
    auto given = GivenOptions(*setup, command);
    if (!given || !MayCarry(*setup, *given)) return std::nullopt;
    std::string line;
    for (const auto& arg : command) {
      if (!CarriesLiterally(arg)) return std::nullopt;
      if (!line.empty()) line += ' ';
      line += QuoteControlArgument(arg);
    }
    lines.push_back(std::move(line));
  }
  if (lines.empty()) return std::nullopt;
  return lines;
}

std::optional<std::string> ControlCommandLine(const std::vector<std::string>& args) {
  auto lines = ControlCommandLines(args);
  if (!lines) return std::nullopt;
  std::string joined;
  for (const auto& line : *lines) {
    if (!joined.empty()) joined += " ; ";
    joined += line;
  }
  return joined;
}

exec::Result ControlResult(const ControlReply& reply) {
  if (reply.Failed) return exec::Result{reply.Earlier, reply.Text, 1};
  return exec::Result{reply.Earlier + reply.Text, "", 0};
}

std::string ControlMarkerLine(std::string_view key, std::uint64_t call) {
  return "'display-message' '-p' '" + std::string(key) + "-" + std::to_string(call) + "'";
}

std::string ControlCallInput(std::string_view key, std::uint64_t call,
                             const std::vector<std::string>& commands) {
  std::string input;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) {
      input += " ; 'display-message' '-p' '" + std::string(key) + "-" + std::to_string(call) + "." +
               std::to_string(i) + "' ; ";
    }
    input += commands[i];
  }
  input += "\n" + ControlMarkerLine(key, call) + "\n";
  return input;
}

namespace {

// The number that `digits` is: 1 to 19 decimal digits.
std::optional<std::uint64_t> Decimal(std::string_view digits) {
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<ControlReplyReader::Marker> ControlReplyReader::MarkerOf(
    std::string_view line) const {
  if (line.size() <= key_.size() + 1 || line.substr(0, key_.size()) != key_ ||
      line[key_.size()] != '-') {
    return std::nullopt;
  }
  std::string_view rest = line.substr(key_.size() + 1);
  const size_t dot = rest.find('.');
  auto call = Decimal(rest.substr(0, dot));
  if (!call) return std::nullopt;
  Marker marker{*call, 0};
  if (dot != std::string_view::npos) {
    auto place = Decimal(rest.substr(dot + 1));
    if (!place || *place == 0) return std::nullopt;
    marker.Place = *place;
  }
  return marker;
}

void ControlReplyReader::Open(std::string_view guard, bool fromInput) {
  guard_ = guard;
  reply_ = ControlReply{};
  reply_.FromInput = fromInput;
  lines_ = 0;
  closedAt_.reset();
  closedFailed_ = false;
  lastBegin_.reset();
  state_ = fromInput ? State::InCall : State::InOther;
}

std::optional<ControlReply> ControlReplyReader::Take(std::string_view line) {
  switch (state_) {
    case State::Broken:
      return std::nullopt;

    case State::Between: {
      auto begin = BeginGuard(line);
      if (!begin) return std::nullopt;
      earlier_.clear();
      places_ = 0;
      call_ = 0;
      Open(begin->Guard, begin->FromInput);
      return std::nullopt;
    }

    case State::BetweenPlaces: {
      // Between two commands of a call: notifications, hooks' blocks, then
      // the next command's block.
      auto begin = BeginGuard(line);
      if (begin) Open(begin->Guard, begin->FromInput);
      return std::nullopt;
    }

    case State::InOther: {
      bool failed = false;
      if (ClosesWith(line, guard_, &failed)) {
        state_ = places_ > 0 ? State::BetweenPlaces : State::Between;
        reply_.Failed = failed;
        return std::move(reply_);
      }
      reply_.Text.append(line);
      reply_.Text += '\n';
      return std::nullopt;
    }

    case State::InCall: {
      if (auto marker = MarkerOf(line)) {
        // A marker straight after the block's own %begin: that block was the
        // marker's, and the command before it gave no reply at all.
        if (lines_ == 0 || !lastBegin_ || !closedAt_) {
          state_ = State::Broken;
          return std::nullopt;
        }
        // The places of one call come in turn, each after a command that
        // succeeded (a failure ends the call's commands), and then the
        // call's own marker.
        if ((places_ > 0 && marker->Call != call_) ||
            (marker->Place != 0 && (marker->Place != places_ + 1 || closedFailed_))) {
          state_ = State::Broken;
          return std::nullopt;
        }
        reply_.Text.resize(*closedAt_);
        markerGuard_ = *lastBegin_;
        if (marker->Place != 0) {
          earlier_ += reply_.Text;
          places_ = marker->Place;
          call_ = marker->Call;
          state_ = State::InPlaceMarker;
          return std::nullopt;
        }
        reply_.Failed = closedFailed_;
        reply_.Call = marker->Call;
        reply_.Earlier = std::move(earlier_);
        state_ = State::InMarker;
        return std::nullopt;
      }
      bool failed = false;
      if (ClosesWith(line, guard_, &failed)) {
        closedAt_ = reply_.Text.size();
        closedFailed_ = failed;
      }
      auto begin = BeginGuard(line);
      if (begin && begin->FromInput) {
        lastBegin_ = begin->Guard;
      } else {
        lastBegin_.reset();
      }
      ++lines_;
      reply_.Text.append(line);
      reply_.Text += '\n';
      return std::nullopt;
    }

    case State::InPlaceMarker:
    case State::InMarker: {
      bool failed = false;
      if (!ClosesWith(line, markerGuard_, &failed) || failed) {
        state_ = State::Broken;
        return std::nullopt;
      }
      if (state_ == State::InPlaceMarker) {
        state_ = State::BetweenPlaces;
        return std::nullopt;
      }
      state_ = State::Between;
      earlier_.clear();
      places_ = 0;
      call_ = 0;
      return std::move(reply_);
    }
  }
  return std::nullopt;
}

// A secret for the markers of one client: 128 random bits in hex; without
// a source of randomness, mixed from the reading of `clock`.
std::string NewMarkerKey(exec::Clock& clock) {
  std::uint64_t words[2] = {0, 0};
  try {
    std::random_device device;
    for (auto& word : words) word = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No source of randomness: the clock and an address, mixed (splitmix64).
    std::uint64_t seed = static_cast<std::uint64_t>(clock.Monotonic().count()) ^
                         static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&words));
    for (auto& word : words) {
      seed += 0x9e3779b97f4a7c15ull;
      std::uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
      word = z ^ (z >> 31);
    }
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (std::uint64_t word : words) {
    for (int shift = 60; shift >= 0; shift -= 4) key += kHex[(word >> shift) & 0xfu];
  }
  return key;
}

// One control-mode client process: `tmux GLOBALS -C attach-session -f
// no-output,ignore-size -t SESSION`. Each call writes its line and its
// marker line and waits for the reply that the reader thread finds for its
// number.
class ControlExecutor::Client {
 public:
  // Starts the client on `host` and waits until its attach has been
  // answered (at most kAttachTimeout on the host's clock). Errors: the
  // process could not be started, the attach failed (tmux's message), the
  // client ended first (its standard error), ctx was cancelled.
  static Expected<std::shared_ptr<Client>> Start(const Context& ctx, const exec::Host& host,
                                                 const std::vector<std::string>& globals,
                                                 const std::string& session);

  ~Client() {
    {
      std::lock_guard<std::mutex> write(writeMu_);
      process_->CloseInput();
    }
    process_->Kill();
    if (reader_.joinable()) reader_.join();
    process_->Wait();
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The reply to the command lines `commands` (ControlCommandLines), or
  // nullopt when the client ended before it came. A cancelled call gives
  // exit code -1 at once.
  std::optional<exec::Result> Call(const Context& ctx, const std::vector<std::string>& commands);

  bool Alive() const {
    std::lock_guard<std::mutex> lock(mu_);
    return !dead_;
  }
  // Whether the client ever answered a call.
  bool Answered() const {
    std::lock_guard<std::mutex> lock(mu_);
    return answered_;
  }

 private:
  struct Pending {
    std::condition_variable Ready;
    bool Done = false;                  // answered, or the client ended
    bool Abandoned = false;             // the caller's context was cancelled
    std::optional<exec::Result> Reply;  // empty when the client ended first
  };

  Client(std::unique_ptr<exec::LiveProcess> process, std::string key)
      : process_(std::move(process)), key_(key), replies_(std::move(key)) {}

  void ReadLoop();
  void Handle(std::string_view line);

  std::unique_ptr<exec::LiveProcess> process_;
  const std::string key_;  // the secret of this client's markers
  std::thread reader_;
  ControlReplyReader replies_;  // the reader thread's alone
  // Held while a call writes its lines, so that no other call's come in
  // between.
  std::mutex writeMu_;
  // Cancelled once the attach was answered or the client ended: what the
  // start waits for.
  CancelSource attachSettled_;
  mutable std::mutex mu_;    // everything below
  std::uint64_t calls_ = 0;  // the number of the last call
  std::map<std::uint64_t, std::shared_ptr<Pending>> pending_;
  std::optional<ControlReply> attach_;
  bool dead_ = false;
  bool answered_ = false;
  std::string stderr_;
};

Expected<std::shared_ptr<ControlExecutor::Client>> ControlExecutor::Client::Start(
    const Context& ctx, const exec::Host& host, const std::vector<std::string>& globals,
    const std::string& session) {
  std::vector<std::string> args = globals;
  for (const char* arg : {"-C", "attach-session", "-f", "no-output,ignore-size", "-t"}) {
    args.emplace_back(arg);
  }
  args.push_back(session);
  auto process = host.Start("tmux", args);
  if (!process) return Fail(process.error());
  std::shared_ptr<Client> client(new Client(std::move(*process), NewMarkerKey(host.Time())));
  client->reader_ = std::thread([c = client.get()] { c->ReadLoop(); });

  bool cancelled = false;
  Context::Callback onCancel = ctx.OnCancel([&] {
    {
      std::lock_guard<std::mutex> lock(client->mu_);
      cancelled = true;
    }
    client->attachSettled_.Cancel();
  });
  const bool timedOut = host.Time().Wait(client->attachSettled_.GetContext(), kAttachTimeout);
  const bool answered = !timedOut;
  std::unique_lock<std::mutex> lock(client->mu_);
  if (client->attach_ && !client->attach_->Failed && !client->dead_) return client;
  if (cancelled) return Fail(ctx.Err());
  std::string why;
  if (!answered) {
    why = "no answer to attach-session";
  } else if (client->attach_) {
    why = client->attach_->Text;
  } else {
    why = client->stderr_;
  }
  while (!why.empty() && why.back() == '\n') why.pop_back();
  if (why.empty()) why = "the client ended";
  return Fail(Error(why));
}

std::optional<exec::Result> ControlExecutor::Client::Call(
    const Context& ctx, const std::vector<std::string>& commands) {
  auto pending = std::make_shared<Pending>();
  {
    std::lock_guard<std::mutex> write(writeMu_);
    std::uint64_t call;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (dead_) return std::nullopt;
      call = ++calls_;
      pending_.emplace(call, pending);
    }
    // Both lines in one write: tmux then reads them together, so that a
    // command it runs has its marker run too, even when the command ends
    // the client (by killing its session).
    if (!process_->WriteInput(ControlCallInput(key_, call, commands))) {
      // The client no longer reads: make sure the reader ends it, which
      // answers this call with nothing.
      process_->Kill();
    }
  }
  Context::Callback onCancel = ctx.OnCancel([this, pending] {
    std::lock_guard<std::mutex> lock(mu_);
    pending->Abandoned = true;
    pending->Ready.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu_);
  pending->Ready.wait(lock, [&] { return pending->Done || pending->Abandoned; });
  if (pending->Done) return std::move(pending->Reply);
  return exec::Result{"", "", -1};
}

void ControlExecutor::Client::ReadLoop() {
  std::string out;
  std::string err;
  while (true) {
    auto more = process_->ReadSome(out, err);
    size_t start = 0;
    for (size_t eol; (eol = out.find('\n', start)) != std::string::npos; start = eol + 1) {
      Handle(std::string_view(out).substr(start, eol - start));
    }
    out.erase(0, start);
    if (!err.empty()) {
      std::lock_guard<std::mutex> lock(mu_);
      if (stderr_.size() < kMaxStderr) stderr_ += err.substr(0, kMaxStderr - stderr_.size());
      err.clear();
    }
    if (!more || !*more) break;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    dead_ = true;
    for (auto& [call, pending] : pending_) {
      pending->Done = true;
      pending->Ready.notify_all();
    }
    pending_.clear();
  }
  attachSettled_.Cancel();
}

void ControlExecutor::Client::Handle(std::string_view line) {
  auto reply = replies_.Take(line);
  if (replies_.Broken()) {
    // Its replies can no longer be told apart: the calls in flight run as
    // processes, and the next call starts another client.
    process_->Kill();
    return;
  }
  if (!reply) return;
  std::unique_lock<std::mutex> lock(mu_);
  if (!attach_) {
    // The first reply is the attach command's, from the client's command
    // line.
    if (!reply->FromInput) {
      attach_ = std::move(*reply);
      lock.unlock();
      attachSettled_.Cancel();
    }
    return;
  }
  // Replies to commands that did not come from the input (hooks run for
  // the client) belong to no call.
  if (!reply->FromInput) return;
  auto it = pending_.find(reply->Call);
  if (it == pending_.end()) return;
  auto pending = std::move(it->second);
  pending_.erase(it);
  answered_ = true;
  pending->Done = true;
  pending->Reply = ControlResult(*reply);
  pending->Ready.notify_all();
}

// One server's client and what is known about starting one there.
struct ControlExecutor::Slot {
  std::vector<std::string> Globals;
  std::shared_ptr<Client> Current;
  // A start failed: the next one waits for a process call that succeeds,
  // which shows a server with sessions.
  bool WaitForServer = false;
  bool Off = false;  // starts kept failing: every call runs as a process
  int FailedStarts = 0;
  std::mutex StartMu;  // held by the one caller that starts a client
};

ControlExecutor::ControlExecutor(std::shared_ptr<exec::Host> host)
    : host_(std::move(host)), fallback_(host_->Programs()) {}

ControlExecutor::~ControlExecutor() = default;

Expected<exec::Result> ControlExecutor::Run(const Context& ctx, const std::string& name,
                                            const std::vector<std::string>& args) {
  return Route(ctx, Via::Run, "", name, args, {});
}

Expected<exec::Result> ControlExecutor::RunDir(const Context& ctx, const std::string& dir,
                                               const std::string& name,
                                               const std::vector<std::string>& args) {
  return Route(ctx, Via::RunDir, dir, name, args, {});
}

Expected<exec::Result> ControlExecutor::RunDirEnv(const Context& ctx, const std::string& dir,
                                                  const std::string& name,
                                                  const std::vector<std::string>& args,
                                                  const exec::EnvOverrides& env) {
  return Route(ctx, Via::RunDirEnv, dir, name, args, env);
}

ControlExecutor::Counts ControlExecutor::Stats() const {
  return Counts{carried_.load(), passedOn_.load(), started_.load()};
}

Expected<exec::Result> ControlExecutor::Route(const Context& ctx, Via via, const std::string& dir,
                                              const std::string& name,
                                              const std::vector<std::string>& args,
                                              const exec::EnvOverrides& env) {
  if (name != "tmux" || !dir.empty() || !env.empty()) {
    return PassOn(ctx, via, dir, name, args, env, nullptr);
  }
  auto split = SplitGlobals(args);
  if (!split) return PassOn(ctx, via, dir, name, args, env, nullptr);
  Slot* slot;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& entry = slots_[ServerKey(split->Globals, host_->Env())];
    if (!entry) {
      entry = std::make_unique<Slot>();
      entry->Globals = split->Globals;
    }
    slot = entry.get();
  }
  auto lines = ControlCommandLines(split->Command);
  if (!lines) return PassOn(ctx, via, dir, name, args, env, slot);
  if (ctx.Done()) return Fail(ctx.Err());
  auto client = ClientFor(ctx, *slot);
  if (!client) return PassOn(ctx, via, dir, name, args, env, slot);
  auto reply = client->Call(ctx, *lines);
  if (!reply) return PassOn(ctx, via, dir, name, args, env, slot);
  ++carried_;
  return std::move(*reply);
}

Expected<exec::Result> ControlExecutor::PassOn(const Context& ctx, Via via, const std::string& dir,
                                               const std::string& name,
                                               const std::vector<std::string>& args,
                                               const exec::EnvOverrides& env, Slot* slot) {
  ++passedOn_;
  Expected<exec::Result> result = via == Via::Run ? fallback_->Run(ctx, name, args)
                                  : via == Via::RunDir
                                      ? fallback_->RunDir(ctx, dir, name, args)
                                      : fallback_->RunDirEnv(ctx, dir, name, args, env);
  if (slot != nullptr && result && result->ExitCode == 0) {
    std::lock_guard<std::mutex> lock(mu_);
    slot->WaitForServer = false;
  }
  return result;
}

std::shared_ptr<ControlExecutor::Client> ControlExecutor::ClientFor(const Context& ctx,
                                                                    Slot& slot) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (slot.Current && slot.Current->Alive()) return slot.Current;
    if (slot.Off || slot.WaitForServer) return nullptr;
  }
  // One caller starts the client; the others run as processes meanwhile.
  std::unique_lock<std::mutex> starting(slot.StartMu, std::try_to_lock);
  if (!starting.owns_lock()) return nullptr;
  std::shared_ptr<Client> ended;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (slot.Current && slot.Current->Alive()) return slot.Current;
    if (slot.Off || slot.WaitForServer) return nullptr;
    if (slot.Current) {
      // A client that ended before it answered anything counts as a start
      // that failed, so that a session that ends at once cannot make every
      // call start a client.
      if (!slot.Current->Answered() && ++slot.FailedStarts >= kMaxFailedStarts) slot.Off = true;
      ended = std::move(slot.Current);
      if (slot.Off) return nullptr;
    }
  }
  ended.reset();
  if (!VersionUsable(ctx)) return nullptr;
  return StartClient(ctx, slot);
}

std::shared_ptr<ControlExecutor::Client> ControlExecutor::StartClient(const Context& ctx,
                                                                      Slot& slot) {
  std::vector<std::string> list = slot.Globals;
  list.insert(list.end(), {"list-sessions", "-F", kSessionFormat});
  auto sessions = fallback_->Run(ctx, "tmux", list);
  std::string session;
  if (sessions && sessions->ExitCode == 0) session = ChooseSession(sessions->Stdout);
  if (session.empty()) {
    // No server, or one without sessions: nothing to attach to yet.
    std::lock_guard<std::mutex> lock(mu_);
    slot.WaitForServer = true;
    return nullptr;
  }
  auto client = Client::Start(ctx, *host_, slot.Globals, session);
  std::lock_guard<std::mutex> lock(mu_);
  if (!client) {
    if (ctx.Done()) return nullptr;
    slot.WaitForServer = true;
    if (++slot.FailedStarts >= kMaxFailedStarts) slot.Off = true;
    return nullptr;
  }
  ++started_;
  slot.Current = *client;
  return slot.Current;
}

bool ControlExecutor::VersionUsable(const Context& ctx) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (version_) return *version_;
  }
  auto version = fallback_->Run(ctx, "tmux", {"-V"});
  if (!version) return false;  // asked again next time
  bool usable = version->ExitCode == 0 && HasClientFlags(version->Stdout);
  std::lock_guard<std::mutex> lock(mu_);
  version_ = usable;
  return usable;
}

namespace {

// A host whose programs go through a ControlExecutor over its own.
class ControlledHost final : public exec::Host {
 public:
  explicit ControlledHost(std::shared_ptr<exec::Host> host)
      : host_(std::move(host)), programs_(std::make_shared<ControlExecutor>(host_)) {}

  const std::string& Name() const override { return host_->Name(); }
  std::shared_ptr<exec::Executor> Programs() const override { return programs_; }
  Expected<std::unique_ptr<exec::LiveProcess>> Start(
      const std::string& name, const std::vector<std::string>& args) const override {
    return host_->Start(name, args);
  }
  void NotifyChildExited(int pid) const override { host_->NotifyChildExited(pid); }
  exec::FileSystem& Files() const override { return host_->Files(); }
  exec::Environment& Env() const override { return host_->Env(); }
  exec::Clock& Time() const override { return host_->Time(); }
  Expected<std::unique_ptr<exec::TreeWatch>> WatchTrees(int maxDirectories) const override {
    return host_->WatchTrees(maxDirectories);
  }

 private:
  std::shared_ptr<exec::Host> host_;
  std::shared_ptr<exec::Executor> programs_;
};

}  // namespace

std::shared_ptr<exec::Executor> MakeControlExecutor(std::shared_ptr<exec::Host> host) {
  return std::make_shared<ControlExecutor>(std::move(host));
}

std::shared_ptr<exec::Host> WithControlClient(std::shared_ptr<exec::Host> host) {
  return std::make_shared<ControlledHost>(std::move(host));
}

}  // namespace corvalith::tmux
