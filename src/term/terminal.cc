#include "term/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "term/text.h"

namespace corvalith::term {
namespace {

// What RestoreTerminal needs, prepared when the terminal is entered so that
// a signal handler can restore it with write() and tcsetattr() alone.
struct RestoreState {
  std::atomic<bool> active{false};
  int in_fd = -1;
  int out_fd = -1;
  bool has_termios = false;
  struct termios termios {};
  char sequence[512] = {};
  size_t length = 0;
};
RestoreState g_restore;

std::terminate_handler g_previous_terminate = nullptr;

void TerminateHandler() {
  RestoreTerminal();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void AtExitHandler() { RestoreTerminal(); }

// The process-wide hooks that restore the terminal on exit() and on an
// uncaught exception, installed once.
void InstallExitHooks() {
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

int SetAttrRetry(int fd, const struct termios& t) {
  int rc;
  do {
    rc = ::tcsetattr(fd, TCSAFLUSH, &t);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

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
  struct termios termios {};
};

std::string EnterSequence(const ScreenModes& modes) {
  std::string s;
  if (modes.alt_screen) s += "\x1b[?1049h";
  s += "\x1b[?25l";
  if (modes.mouse) s += "\x1b[?1002h\x1b[?1006h";
  if (modes.paste) s += "\x1b[?2004h";
  if (modes.alt_screen) s += "\x1b[2J\x1b[H";
  return s;
}

std::string LeaveSequence(const ScreenModes& modes) {
  std::string s = "\x1b[?2026l";
  if (modes.paste) s += "\x1b[?2004l";
  if (modes.mouse) s += "\x1b[?1006l\x1b[?1002l\x1b[?1000l\x1b[?1003l";
  s += "\x1b[0m\x1b[?25h";
  if (modes.alt_screen) s += "\x1b[?1049l";
  return s;
}

std::string TitleSequence(std::string_view title) {
  return "\x1b]2;" + SanitizeTitle(title) + "\x1b\\";
}

void RestoreTerminal() {
  if (!g_restore.active.exchange(false)) return;
  const int saved_errno = errno;
  WriteRaw(g_restore.out_fd, g_restore.sequence, g_restore.length);
  if (g_restore.has_termios) SetAttrRetry(g_restore.in_fd, g_restore.termios);
  errno = saved_errno;
}

Terminal::Terminal(int in_fd, int out_fd, bool owns_fd)
    : in_fd_(in_fd), out_fd_(out_fd), owns_fd_(owns_fd), is_tty_(::isatty(in_fd) == 1) {}

Terminal::~Terminal() {
  Leave();
  if (owns_fd_) ::close(in_fd_);
}

Expected<std::unique_ptr<Terminal>> Terminal::Open(int in_fd, int out_fd) {
  if (in_fd >= 0 || out_fd >= 0) {
    if (in_fd < 0 || out_fd < 0)
      return Fail(Error("open terminal: both an input and an output descriptor are needed"));
    return std::unique_ptr<Terminal>(new Terminal(in_fd, out_fd, false));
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
  if (in_fd_ >= FD_SETSIZE) return Fail(Error("terminal descriptor too large to wait on"));
  const std::string leave = LeaveSequence(modes);
  // What restores the terminal: the modes off, then the title back.
  const std::string restore = leave + std::string(kRestoreTitle);
  if (restore.size() > sizeof(g_restore.sequence))
    return Fail(Error("terminal leave sequence too long"));
  if (is_tty_) {
    if (!saved_) {
      auto saved = std::make_unique<Saved>();
      if (::tcgetattr(in_fd_, &saved->termios) < 0)
        return Fail(Error::FromErrno(errno, "read terminal modes"));
      saved_ = std::move(saved);
    }
    if (SetAttrRetry(in_fd_, MakeRaw(saved_->termios)) < 0) {
      return Fail(Error::FromErrno(errno, "set terminal raw mode"));
    }
  }
  InstallExitHooks();
  // Publish everything before `active`, which a signal handler reads first.
  g_restore.active.store(false);
  g_restore.in_fd = in_fd_;
  g_restore.out_fd = out_fd_;
  g_restore.has_termios = saved_ != nullptr;
  if (saved_) g_restore.termios = saved_->termios;
  std::memcpy(g_restore.sequence, restore.data(), restore.size());
  g_restore.length = restore.size();
  g_restore.active.store(true);
  entered_ = true;
  leave_ = leave;
  std::string enter;
  if (!titleSaved_) enter += kSaveTitle;
  titleSaved_ = true;
  enter += EnterSequence(modes);
  if (title_) enter += TitleSequence(*title_);
  auto written = Write(enter);
  if (!written) {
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

Expected<void> Terminal::LeaveScreen(std::string_view restore) {
  if (!entered_) return {};
  const std::string sequence = std::string(restore) + leave_ + std::string(kRestoreTitle);
  if (sequence.size() > sizeof(g_restore.sequence))
    return Fail(Error("terminal restore sequence too long"));
  g_restore.active.store(false);
  std::memcpy(g_restore.sequence, sequence.data(), sequence.size());
  g_restore.length = sequence.size();
  g_restore.active.store(true);
  return Write(leave_);
}

Expected<void> Terminal::SetTitle(std::string_view title) {
  title_ = SanitizeTitle(title);
  if (!entered_) return {};
  return Write(TitleSequence(*title_));
}

std::optional<std::pair<int, int>> Terminal::Size() const {
  struct winsize ws {};
  if (::ioctl(out_fd_, TIOCGWINSZ, &ws) < 0 && ::ioctl(in_fd_, TIOCGWINSZ, &ws) < 0)
    return std::nullopt;
  if (ws.ws_col == 0 || ws.ws_row == 0) return std::nullopt;
  return std::make_pair(static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row));
}

Expected<void> Terminal::Write(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(out_fd_, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && out_fd_ < FD_SETSIZE) {
      // A descriptor left non-blocking by someone else: wait until it
      // takes more.
      fd_set writable;
      FD_ZERO(&writable);
      FD_SET(out_fd_, &writable);
      if (::select(out_fd_ + 1, nullptr, &writable, nullptr, nullptr) < 0 && errno != EINTR) {
        return Fail(Error::FromErrno(errno, "write terminal"));
      }
      continue;
    }
    if (w < 0) return Fail(Error::FromErrno(errno, "write terminal"));
    if (w == 0) return Fail(Error("write terminal: no progress"));
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Expected<Terminal::ReadResult> Terminal::Read(char* buf, size_t cap) {
  while (true) {
    const ssize_t r = ::read(in_fd_, buf, cap);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return ReadResult{0, false};
    if (r < 0) return Fail(Error::FromErrno(errno, "read terminal"));
    return ReadResult{static_cast<size_t>(r), r == 0};
  }
}

void Terminal::DiscardInput() {
  if (is_tty_) ::tcflush(in_fd_, TCIFLUSH);
}

Expected<Terminal::Ready> Terminal::Wait(bool watch_input, int wake_fd,
                                         std::optional<std::chrono::milliseconds> timeout) {
  if (wake_fd >= FD_SETSIZE) return Fail(Error("wake descriptor too large to wait on"));
  fd_set readable;
  FD_ZERO(&readable);
  int max_fd = -1;
  if (watch_input) {
    FD_SET(in_fd_, &readable);
    max_fd = in_fd_;
  }
  if (wake_fd >= 0) {
    FD_SET(wake_fd, &readable);
    max_fd = std::max(max_fd, wake_fd);
  }
  struct timeval tv {};
  struct timeval* tvp = nullptr;
  if (timeout) {
    const auto ms = std::max<std::chrono::milliseconds::rep>(timeout->count(), 0);
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms % 1000) * 1000);
    tvp = &tv;
  }
  // select() rather than poll(): macOS cannot poll terminal devices.
  const int rc = ::select(max_fd + 1, &readable, nullptr, nullptr, tvp);
  if (rc < 0 && errno == EINTR) return Ready{};
  if (rc < 0) return Fail(Error::FromErrno(errno, "wait for terminal input"));
  Ready ready;
  ready.input = watch_input && FD_ISSET(in_fd_, &readable);
  ready.wake = wake_fd >= 0 && FD_ISSET(wake_fd, &readable);
  return ready;
}

}  // namespace corvalith::term
