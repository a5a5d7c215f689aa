// The attachment proxy: one loop that waits on the real terminal, the
// pseudo-terminal's master and the wake-up pipe, and moves bytes across
// until the program ends or the user detaches.
#include "term/attach.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "base/strings.h"
#include "term/pty.h"
#include "term/signals.h"
#include "term/terminal.h"
#include "text/line.h"

namespace corvalith::term {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kNpos = std::string_view::npos;

constexpr size_t kReadSize = 64 * 1024;
// Input held for a program that does not read it; more than this is
// dropped rather than held without limit.
constexpr size_t kMaxHeldInput = 1 << 20;
// How much of its last output a program that ended may still show.
constexpr size_t kMaxDrain = 4 << 20;
// How much of its output is kept for its last line.
constexpr size_t kMaxTail = 4096;

// How often the program and the terminal's size are looked at when no
// signal says so.
constexpr std::chrono::milliseconds kPollInterval{100};

// Modifier bits of the extended keyboard forms (the parameter is 1 + bits).
constexpr int kModShift = 1, kModAlt = 2, kModCtrl = 4, kModSuper = 8, kModHyper = 16,
              kModMeta = 32;
// Key events of the CSI u form.
constexpr int kEventRelease = 3;

// A control sequence "ESC [ params final" whose parameters are numbers
// separated by ';', each with optional ':'-separated sub-fields.
struct Csi {
  static constexpr size_t kMaxParams = 4;
  static constexpr size_t kMaxSubs = 3;
  int Value[kMaxParams][kMaxSubs] = {};
  size_t Subs[kMaxParams] = {1, 1, 1, 1};
  size_t Count = 1;
  char Final = 0;
};

// Parses the control sequence at the start of `s`; false when there is
// none, it is cut off, or it has more fields than a key report.
bool ParseCsi(std::string_view s, Csi& out) {
  if (s.size() < 3 || s[0] != '\x1b' || s[1] != '[') return false;
  out = Csi{};
  int digits = 0;
  for (size_t i = 2; i < s.size(); ++i) {
    const char c = s[i];
    const size_t p = out.Count - 1;
    if (c >= '0' && c <= '9') {
      if (++digits > 6) return false;
      int& v = out.Value[p][out.Subs[p] - 1];
      v = v * 10 + (c - '0');
    } else if (c == ':') {
      if (out.Subs[p] == Csi::kMaxSubs) return false;
      ++out.Subs[p];
      digits = 0;
    } else if (c == ';') {
      if (out.Count == Csi::kMaxParams) return false;
      ++out.Count;
      digits = 0;
    } else if (c >= 0x40 && c <= 0x7e) {
      out.Final = c;
      return true;
    } else {
      return false;
    }
  }
  return false;
}

// Whether a modifier parameter means Ctrl alone (lock keys aside).
bool CtrlOnly(int param) {
  const int bits = (param == 0 ? 1 : param) - 1;
  return (bits & kModCtrl) != 0 &&
         (bits & (kModShift | kModAlt | kModSuper | kModHyper | kModMeta)) == 0;
}

// The code point that the extended forms report for a control byte: the
// letter for Ctrl+A to Ctrl+Z, the punctuation for Ctrl+\ ] ^ _; none for
// NUL and ESC, whose forms are ambiguous.
int ExtendedCode(unsigned char key) {
  if (key >= 0x01 && key <= 0x1a) return 'a' + key - 1;
  if (key >= 0x1c && key <= 0x1f) return key + 0x40;
  return 0;
}

FdWatch Watch(int fd, bool read, bool write) {
  FdWatch w;
  w.Fd = fd;
  w.Read = read;
  w.Write = write;
  return w;
}

// One attachment: the loop and its state.
class Proxy {
 public:
  Proxy(Terminal& terminal, PtyProcess& child, const AttachOptions& options, int wakeFd,
        std::pair<int, int> fallback, std::pair<int, int> size)
      : terminal_(terminal),
        child_(child),
        options_(options),
        scanner_(options.DetachKey),
        wakeFd_(wakeFd),
        fallback_(fallback),
        size_(size),
        buf_(kReadSize) {}

  AttachOutcome Run();

 private:
  enum class Stop { None, ChildEnded, Detached, Signal, Failed };

  void Failed(const Error& e) {
    error_ = e;
    stop_ = Stop::Failed;
  }
  void OnWake();
  void CheckSize(bool now);
  void FromChild();
  void ToChild();
  void FromTerminal();
  void DrainChild();
  // Shows the program's output and keeps its end.
  Expected<void> Show(std::string_view output);
  AttachOutcome Finish();

  Terminal& terminal_;
  PtyProcess& child_;
  const AttachOptions& options_;
  const DetachKeyScanner scanner_;
  const int wakeFd_;
  const std::pair<int, int> fallback_;
  std::pair<int, int> size_;  // the pseudo-terminal's
  Clock::time_point sizeChecked_ = Clock::now();
  std::vector<char> buf_;
  std::string held_;  // typed input the program has not taken yet
  std::string tail_;  // the end of the program's output
  unsigned signals_ = 0;
  Stop stop_ = Stop::None;
  std::optional<Error> error_;
};

AttachOutcome Proxy::Run() {
  while (stop_ == Stop::None) {
    std::vector<FdWatch> fds = {Watch(terminal_.InFd(), true, false),
                                Watch(child_.Master(), true, !held_.empty()),
                                Watch(wakeFd_, true, false)};
    if (auto w = WaitForFds(fds, kPollInterval); !w) {
      Failed(w.error());
      break;
    }
    if (fds[2].Readable) OnWake();
    // The program's output first: it may be the answer to what was typed.
    if (stop_ == Stop::None && fds[1].Readable) FromChild();
    if (stop_ == Stop::None && fds[1].Writable) ToChild();
    if (stop_ == Stop::None && fds[0].Readable) FromTerminal();
    if (stop_ == Stop::None) CheckSize(false);
    if (stop_ == Stop::None && child_.Poll()) {
      DrainChild();
      stop_ = Stop::ChildEnded;
    }
  }
  return Finish();
}

void Proxy::OnWake() {
  signals::DrainWake();
  const unsigned bits = signals::TakePending();
  if (bits & signals::kResize) CheckSize(true);
  signals_ |= bits & ~static_cast<unsigned>(signals::kResize);
  if (signals_ & signals::kShutdown) stop_ = Stop::Signal;
}

void Proxy::CheckSize(bool now) {
  const auto t = Clock::now();
  if (!now && t - sizeChecked_ < kPollInterval) return;
  sizeChecked_ = t;
  const auto size = terminal_.Size().value_or(fallback_);
  if (size == size_) return;
  // A size that cannot be set is tried again at the next check.
  if (child_.Resize(size.first, size.second)) size_ = size;
}

void Proxy::FromChild() {
  auto r = child_.Read(buf_.data(), buf_.size());
  if (!r) return Failed(r.error());
  if (r->N > 0) {
    if (auto w = Show(std::string_view(buf_.data(), r->N)); !w) return Failed(w.error());
  }
  if (r->Eof) stop_ = Stop::ChildEnded;
}

Expected<void> Proxy::Show(std::string_view output) {
  if (output.size() >= kMaxTail) {
    tail_.assign(output.substr(output.size() - kMaxTail));
  } else {
    if (tail_.size() + output.size() > kMaxTail)
      tail_.erase(0, tail_.size() + output.size() - kMaxTail);
    tail_.append(output);
  }
  return terminal_.Write(output);
}

void Proxy::ToChild() {
  auto n = child_.Write(held_);
  if (!n) return Failed(n.error());
  held_.erase(0, *n);
}

void Proxy::FromTerminal() {
  auto r = terminal_.Read(buf_.data(), buf_.size());
  if (!r) return Failed(r.error());
  if (r->Eof) return Failed(Error("read terminal: end of input"));
  std::string_view in(buf_.data(), r->N);
  if (const size_t at = scanner_.Find(in); at != kNpos) {
    in = in.substr(0, at);
    stop_ = Stop::Detached;
  }
  const size_t room = kMaxHeldInput - std::min(kMaxHeldInput, held_.size());
  held_.append(in.substr(0, std::min(room, in.size())));
  if (!held_.empty()) ToChild();
}

void Proxy::DrainChild() {
  size_t drained = 0;
  while (drained < kMaxDrain) {
    auto r = child_.Read(buf_.data(), buf_.size());
    if (!r || r->N == 0) return;
    if (!Show(std::string_view(buf_.data(), r->N))) return;
    drained += r->N;
    if (r->Eof) return;
  }
}

AttachOutcome Proxy::Finish() {
  const int status = child_.End(options_.Grace);
  AttachOutcome out;
  out.Signals = signals_;
  if (error_) {
    out.Status = Fail(*error_);
  } else if (stop_ == Stop::Detached) {
    out.Status = 0;
  } else if (status < 0) {
    out.Status = Fail(Error("wait for program: its exit status was lost"));
  } else {
    out.Status = status;
  }
  if (!error_ && stop_ == Stop::ChildEnded) out.LastLine = LastLineOf(tail_);
  return out;
}

}  // namespace

std::string LastLineOf(std::string_view output) {
  std::string last;
  size_t start = 0;
  while (start <= output.size()) {
    size_t end = output.find_first_of("\r\n", start);
    if (end == kNpos) end = output.size();
    const std::string line = text::Sanitize(output.substr(start, end - start), text::Keep::Nothing);
    const std::string_view shown = TrimSpace(line);
    if (!shown.empty()) last = std::string(shown);
    start = end + 1;
  }
  return last;
}

DetachKeyScanner::DetachKeyScanner(unsigned char key) : key_(key), code_(ExtendedCode(key)) {}

size_t DetachKeyScanner::Find(std::string_view bytes) const {
  if (key_ == 0) return kNpos;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == key_) return i;
    if (c == 0x1b && code_ != 0 && MatchesExtended(bytes.substr(i))) return i;
  }
  return kNpos;
}

bool DetachKeyScanner::MatchesExtended(std::string_view s) const {
  Csi csi;
  if (!ParseCsi(s, csi)) return false;
  if (csi.Final == 'u') {
    // ESC [ code[:alternates] ; mods[:event] [; text] u
    const int event = csi.Subs[1] > 1 ? csi.Value[1][1] : 1;
    return csi.Count >= 2 && csi.Value[0][0] == code_ && CtrlOnly(csi.Value[1][0]) &&
           event != kEventRelease;
  }
  if (csi.Final == '~') {
    // ESC [ 27 ; mods ; code ~
    return csi.Count == 3 && csi.Value[0][0] == 27 && CtrlOnly(csi.Value[1][0]) &&
           csi.Value[2][0] == code_;
  }
  return false;
}

const std::string& AttachResetSequence() {
  static const std::string kSequence =
      "\x1b[?1049l"                                                         // alternate screen
      "\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1005l\x1b[?1006l\x1b[?1015l"  // mouse reports
      "\x1b[?1004l"                                                         // focus reports
      "\x1b[?2004l"                                                         // bracketed paste
      "\x1b[?1l\x1b>"                                                       // cursor keys, keypad
      "\x1b[>4m"                                                            // modifyOtherKeys
      "\x1b[r"                                                              // scrolling region
      "\x1b[?7h"                                                            // line wrapping
      "\x1b[0 q"                                                            // cursor shape
      "\x1b(B"                                                              // character set
      "\x1b[0m\x1b[?25h";                                                   // attributes, cursor
  return kSequence;
}

AttachOutcome RunAttached(Terminal& terminal, const std::vector<std::string>& argv,
                          const AttachOptions& options, int wakeFd, std::pair<int, int> fallback) {
  const auto size = terminal.Size().value_or(fallback);
  auto child = PtyProcess::Start(argv, options.UnsetEnv, size.first, size.second);
  if (!child) return AttachOutcome{Fail(child.error()), 0, ""};
  Proxy proxy(terminal, **child, options, wakeFd, fallback, size);
  return proxy.Run();
}

}  // namespace corvalith::term
