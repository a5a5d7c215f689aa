/*
 * Puts a terminal into raw mode with the requested screen modes, carries bytes and window titles
 * through it, and puts it back afterwards. Enter saves the terminal's modes, sets raw mode, fills
 * the process-wide g_restore and then writes the entering sequence. Leave, the exit hook and the
 * terminate handler all end in RestoreTerminal, which works from g_restore alone and acts at most
 * once per Enter. As g_restore holds the state of one terminal, only one Terminal may be entered
 * at a time.
 */
#include "term/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "os/wait.h"
#include "text/sanitize.h"

namespace corvalith::term {
namespace {

// A window title is cut to this many bytes, between two grapheme clusters.
constexpr size_t kMaxTitleBytes = 256;

// `title` fit to be a window title: no control character, which could end
// the title's sequence early or start another, and no invalid UTF-8.
std::string CleanTitle(std::string_view title) {
  return text::Sanitize(title, text::Keep::Title, text::Limit::Bytes(kMaxTitleBytes));
}

// What RestoreTerminal needs, prepared when the terminal is entered so that
// a signal handler can restore it with write() and tcsetattr() alone.
struct RestoreState {
  std::atomic<bool> Active{false};
  int InFd = -1;
  int OutFd = -1;
  bool HasTermios = false;
  struct termios Termios {};
  // A fixed array, because a signal handler must not allocate; Enter refuses a sequence that does
  // not fit.
  char Sequence[512] = {};
  size_t Length = 0;
};
RestoreState g_restore;

std::terminate_handler g_previous_terminate = nullptr;

void TerminateHandler() {
  // Restored first, so that what the previous handler prints does not land on the alternate
  // screen.
  RestoreTerminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void AtExitHandler() { RestoreTerminal(); }

// The process-wide hooks that restore the terminal on exit() and on an
// uncaught exception, installed once.
void InstallExitHooks() {
  // Enter may run many times. A second set_terminate would return TerminateHandler itself as the
  // previous handler, which would then call itself without end.
  static std::once_flag once;
  std::call_once(once, [] {
    std::atexit(AtExitHandler);
    g_previous_terminate = std::set_terminate(TerminateHandler);
  });
}

bool WriteRaw(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// `when`: TCSAFLUSH drops what was typed and not yet read; the raw mode
// is set with TCSADRAIN, so that keys typed before the monitor took the
// terminal reach it.
int SetAttrRetry(int fd, const struct termios& t, int when = TCSAFLUSH) {
  int rc;
  do {
    rc = ::tcsetattr(fd, when, &t);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// Works on a copy, so the saved modes stay as they were. With ISIG off Ctrl-C arrives as byte 3
// instead of raising SIGINT, and with OPOST off a newline no longer returns the carriage, so
// output needs its own CR. VMIN 1 and VTIME 0 make a blocking read wait for at least one byte.
struct termios MakeRaw(struct termios t) {
  t.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

}  // namespace

struct Terminal::Saved {
  struct termios Termios {};
};

// The switch to the alternate screen comes first, so that the final clear and home act there and
// leave the normal screen's contents alone.
std::string EnterSequence(const ScreenModes& modes) {
  std::string s;
  if (modes.AltScreen) s += "\x1b[?1049h";
  s += "\x1b[?25l";
  if (modes.Mouse) s += "\x1b[?1002h\x1b[?1006h";
  if (modes.Paste) s += "\x1b[?2004h";
  if (modes.Focus) s += "\x1b[?1004h";
  if (modes.AltScreen) s += "\x1b[2J\x1b[H";
  return s;
}

// Starts by ending synchronized output (mode 2026), which an interrupted frame may have left on.
// The alternate screen is left last, after the modes, attributes and cursor are reset.
std::string LeaveSequence(const ScreenModes& modes) {
  std::string s = "\x1b[?2026l";
  if (modes.Focus) s += "\x1b[?1004l";
  if (modes.Paste) s += "\x1b[?2004l";
  if (modes.Mouse) s += "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1003l";
  s += "\x1b[0m\x1b[?25h";
  if (modes.AltScreen) s += "\x1b[?1049l";
  return s;
}

std::string TitleSequence(std::string_view title) {
  return "\x1b]2;" + CleanTitle(title) + "\x1b\\";
}

void RestoreTerminal() {
  // The exchange lets one caller through when Leave, an exit hook and a signal handler meet; the
  // others return at once.
  if (!g_restore.Active.exchange(false)) return;
  const int savedErrno = errno;
  // Written before the modes are set: mouse and focus reports are switched off first, and the
  // TCSAFLUSH that follows drops those already queued, which the shell would otherwise read as
  // typed keys.
  WriteRaw(g_restore.OutFd, g_restore.Sequence, g_restore.Length);
  if (g_restore.HasTermios) SetAttrRetry(g_restore.InFd, g_restore.Termios);
  errno = savedErrno;
}

Terminal::Terminal(int inFd, int outFd, bool ownsFd)
    : inFd_(inFd), outFd_(outFd), ownsFd_(ownsFd), isTty_(::isatty(inFd) == 1) {}

Terminal::~Terminal() {
  // Must come before the close, since restoring writes to the descriptor.
  Leave();
  if (ownsFd_) ::close(inFd_);
}

// Takes a given pair of descriptors, else standard input and output when both are terminals, else
// /dev/tty, so redirected output still finds the terminal. Only /dev/tty is owned, and it is one
// descriptor for both directions.
Expected<std::unique_ptr<Terminal>> Terminal::Open(int inFd, int outFd) {
  if (inFd >= 0 || outFd >= 0) {
    if (inFd < 0 || outFd < 0)
      return Fail(Error("open terminal: both an input and an output descriptor are needed"));
    return std::unique_ptr<Terminal>(new Terminal(inFd, outFd, false));
  }
  if (::isatty(0) == 1 && ::isatty(1) == 1)
    return std::unique_ptr<Terminal>(new Terminal(0, 1, false));
  int fd;
  do {
    fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(Error::FromErrno(errno, "open /dev/tty"));
  return std::unique_ptr<Terminal>(new Terminal(fd, fd, true));
}

Expected<void> Terminal::Enter(const ScreenModes& modes) {
  if (!os::CanWaitOn(inFd_)) return Fail(Error("terminal descriptor too large to wait on"));
  const std::string leave = LeaveSequence(modes);
  // What restores the terminal: the modes off, then the title back.
  const std::string restore = leave + std::string(kRestoreTitle);
  if (restore.size() > sizeof(g_restore.Sequence))
    return Fail(Error("terminal leave sequence too long"));
  if (isTty_) {
    // Read only once: a second Enter without a Leave would otherwise save the raw modes as those
    // to restore.
    if (!saved_) {
      auto saved = std::make_unique<Saved>();
      if (::tcgetattr(inFd_, &saved->Termios) < 0)
        return Fail(Error::FromErrno(errno, "read terminal modes"));
      saved_ = std::move(saved);
    }
    if (SetAttrRetry(inFd_, MakeRaw(saved_->Termios), TCSADRAIN) < 0) {
      return Fail(Error::FromErrno(errno, "set terminal raw mode"));
    }
  }
  InstallExitHooks();
  // Publish everything before `active`, which a signal handler reads first.
  g_restore.Active.store(false);
  g_restore.InFd = inFd_;
  g_restore.OutFd = outFd_;
  g_restore.HasTermios = saved_ != nullptr;
  if (saved_) g_restore.Termios = saved_->Termios;
  std::memcpy(g_restore.Sequence, restore.data(), restore.size());
  g_restore.Length = restore.size();
  g_restore.Active.store(true);
  entered_ = true;
  leave_ = leave;
  std::string enter;
  if (!titleSaved_) enter += kSaveTitle;
  titleSaved_ = true;
  enter += EnterSequence(modes);
  if (title_) enter += TitleSequence(*title_);
  auto written = Write(enter);
  if (!written) {
    // Part of the sequence may have gone out, so everything is undone.
    Leave();
    return Fail(Error::Wrap("set up terminal", written.error()));
  }
  return {};
}

void Terminal::Leave() {
  if (!entered_) return;
  entered_ = false;
  titleSaved_ = false;
  RestoreTerminal();
}

Expected<void> Terminal::SetTitle(std::string_view title) {
  // Kept even while not entered; the next Enter sends it.
  title_ = CleanTitle(title);
  if (!entered_) return {};
  return Write(TitleSequence(*title_));
}

std::optional<std::pair<int, int>> Terminal::Size() const {
  struct winsize ws {};
  if (::ioctl(outFd_, TIOCGWINSZ, &ws) < 0 && ::ioctl(inFd_, TIOCGWINSZ, &ws) < 0)
    return std::nullopt;
  // A terminal may report zero when it does not know its size: 0 columns by 24 rows gives no size,
  // not an empty screen.
  if (ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::make_pair(static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row));
}

Expected<void> Terminal::Write(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(outFd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    // Bytes already taken stay counted: if 4 of 10 were written, the wait is followed by a write
    // of the other 6.
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && os::CanWaitOn(outFd_)) {
      // A descriptor left non-blocking by someone else: wait until it
      // takes more.
      std::vector<os::FdWatch> fds(1);
      fds[0].Fd = outFd_;
      fds[0].Write = true;
      if (auto waited = os::WaitForFds(fds, std::nullopt); !waited)
        return Fail(Error::Wrap("write terminal", waited.error()));
      continue;
    }
    if (w < 0) return Fail(Error::FromErrno(errno, "write terminal"));
    if (w == 0) return Fail(Error("write terminal: no progress"));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

// No bytes with a false flag means nothing to read yet; a true flag means end of input. `cap` must
// be above zero, as a read of zero bytes also returns 0 and would look like the end.
Expected<Terminal::ReadResult> Terminal::Read(char* buf, size_t cap) {
  while (true) {
    const ssize_t r = ::read(inFd_, buf, cap);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult{0, false};
    if (r < 0) return Fail(Error::FromErrno(errno, "read terminal"));
    return ReadResult{static_cast<size_t>(r), r == 0};
  }
}

void Terminal::DiscardInput() {
  if (isTty_) ::tcflush(inFd_, TCIFLUSH);
}

Expected<Terminal::Ready> Terminal::Wait(bool watchInput, int wakeFd,
                                         std::optional<std::chrono::milliseconds> timeout) {
  if (wakeFd >= 0 && !os::CanWaitOn(wakeFd))
    return Fail(Error("wake descriptor too large to wait on"));
  std::vector<os::FdWatch> fds(2);
  // The input keeps its slot even when unwatched, so the results below can be read by fixed index.
  fds[0].Fd = watchInput ? inFd_ : -1;
  fds[0].Read = true;
  fds[1].Fd = wakeFd;
  fds[1].Read = true;
  if (auto waited = os::WaitForFds(fds, timeout); !waited)
    return Fail(Error::Wrap("wait for terminal input", waited.error()));
  Ready ready;
  ready.Input = fds[0].Readable;
  ready.Wake = fds[1].Readable;
  return ready;
}

}  // namespace corvalith::term
