/*
 * Gives tests a pseudo-terminal to run a program on and lets them check what it wrote, either as
 * raw bytes or as the text a screen would show. A reader thread drains the master side into one
 * growing buffer under a mutex, and the waiting calls poll copies or searches of that buffer until
 * a deadline. Screen text is not kept between calls: a small terminal emulator replays the whole
 * output from its first byte each time. The slave side stays open for the object's lifetime, so
 * terminal modes can still be queried after a spawned child has exited.
 */
#include "pty.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string_view>

#include "os/child.h"
#include "text/scan.h"
#include "text/utf8.h"

namespace corvalith::term::testing {

Pty::Pty(int cols, int rows) : cols_(cols), rows_(rows) {
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  if (::openpty(&master_, &slave_, nullptr, nullptr, &ws) < 0)
    throw std::runtime_error("openpty failed");
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  // The wait in select is capped at 20 ms so that the loop comes back to look at stop_ even when
  // nothing is written. The mutex is not held during select or read, so callers can search the
  // output meanwhile.
  reader_ = std::thread([this] {
    char buf[4096];
    while (true) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (stop_) return;
      }
      fd_set rd;
      FD_ZERO(&rd);
      FD_SET(master_, &rd);
      struct timeval tv {
        0, 20000
      };
      if (::select(master_ + 1, &rd, nullptr, nullptr, &tv) <= 0) continue;
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // EIO once no slave is open
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      output_.append(buf, static_cast<size_t>(n));
    }
  });
}

// The reader has to be joined before the descriptors are closed, since it still uses master_ until
// it sees stop_.
Pty::~Pty() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  reader_.join();
  ::close(slave_);
  ::close(master_);
}

// A write may take just part of the bytes, so the rest is sent in further rounds. An error other
// than EINTR drops the remainder silently, and a test notices through the missing reaction.
void Pty::Type(const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + off, bytes.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// The emulator's size changes first, then the kernel's. Later screen replays use the new size for
// the entire output, including what was written before the resize.
void Pty::Resize(int cols, int rows) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cols_ = cols;
    rows_ = rows;
  }
  struct winsize ws {};
  ws.ws_col = static_cast<unsigned short>(cols);
  ws.ws_row = static_cast<unsigned short>(rows);
  ::ioctl(master_, TIOCSWINSZ, &ws);
}

std::string Pty::Output() const {
  std::lock_guard<std::mutex> lock(mu_);
  return output_;
}

// Returns the position just after the match, so the result can be passed as the next `from`: a
// 3-byte needle found at 15 gives 18. The search runs before the deadline check, so it happens at
// least once even with a timeout of zero.
size_t Pty::WaitFor(const std::string& needle, size_t from, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (from <= output_.size()) {
        const size_t at = output_.find(needle, from);
        if (at != std::string::npos) return at + needle.size();
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

namespace {

// A terminal screen as far as the runtime's tests need one.
class ScreenModel {
 public:
  ScreenModel(int cols, int rows)
      : cols_(cols), rows_(rows), cells_(static_cast<size_t>(cols * rows)) {}

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1b) {
        i = Escape(bytes, i);
      } else if (c == '\r') {
        x_ = 0, wrap_ = false, ++i;
      } else if (c == '\n') {
        LineFeed(), ++i;
      } else if (c == '\b') {
        x_ = std::max(0, x_ - 1), wrap_ = false, ++i;
      } else if (c < 0x20 || c == 0x7f) {
        ++i;
      } else {
        char32_t cp = 0;
        int len = text::DecodeUtf8(std::string_view(bytes).substr(i), cp);
        // A byte that does not decode is consumed alone and takes the width of U+FFFD, so the loop
        // still advances; the cell keeps the raw byte.
        if (len <= 0) len = 1, cp = 0xfffd;
        Put(bytes.substr(i, static_cast<size_t>(len)), text::CodePointWidth(cp));
        i += static_cast<size_t>(len);
      }
    }
  }

  std::vector<std::string> Rows() const {
    std::vector<std::string> rows;
    for (int y = 0; y < rows_; ++y) {
      std::string row;
      for (int x = 0; x < cols_; ++x) {
        const std::string& cell = At(x, y);
        // The right half of a wide character adds nothing, so the row's text has no stray space
        // after it and a needle can match across it.
        row += cell.empty() ? (IsRightHalf(x, y) ? "" : " ") : cell;
      }
      while (!row.empty() && row.back() == ' ') row.pop_back();
      rows.push_back(row);
    }
    return rows;
  }

 private:
  std::string& At(int x, int y) { return cells_[static_cast<size_t>(y * cols_ + x)]; }
  const std::string& At(int x, int y) const { return cells_[static_cast<size_t>(y * cols_ + x)]; }
  bool IsRightHalf(int x, int y) const { return x > 0 && wide_.count(y * cols_ + x - 1) > 0; }

  void Clear(int x, int y) {
    At(x, y).clear();
    wide_.erase(y * cols_ + x);
  }
  void LineFeed() {
    wrap_ = false;
    if (y_ + 1 < rows_) {
      ++y_;
      return;
    }
    // On the bottom row the screen scrolls: the top row is dropped and a blank one appended. The
    // wide marks are cell indexes and must move too; with 80 columns, 85 becomes 5 and 79 is gone.
    cells_.erase(cells_.begin(), cells_.begin() + cols_);
    cells_.resize(static_cast<size_t>(cols_ * rows_));
    std::set<int> shifted;
    for (int w : wide_)
      if (w >= cols_) shifted.insert(w - cols_);
    wide_ = shifted;
  }
  void Put(const std::string& ch, int width) {
    if (width == 0) {
      if (x_ > 0) At(x_ - 1, y_) += ch;
      return;
    }
    // Wrapping is put off until the next character. With 80 columns, writing column 79 leaves x_
    // at 79 with wrap_ set, and the next character starts the row below. A wide character at
    // column 79 needs 81 columns, so it wraps at once.
    if (wrap_ || x_ + width > cols_) {
      x_ = 0;
      LineFeed();
    }
    Clear(x_, y_);
    // Overwriting the right half of a wide character blanks its left half too.
    if (x_ > 0 && wide_.count(y_ * cols_ + x_ - 1)) Clear(x_ - 1, y_);
    At(x_, y_) = ch;
    if (width == 2) {
      wide_.insert(y_ * cols_ + x_);
      if (x_ + 1 < cols_) Clear(x_ + 1, y_);
    }
    x_ += width;
    if (x_ >= cols_) x_ = cols_ - 1, wrap_ = true;
  }

  // Handles the escape sequence at `i`; the index after it.
  size_t Escape(const std::string& b, size_t i) {
    // An unfinished sequence swallows the rest of the input. That loses nothing for later calls,
    // because the next replay starts over with more bytes.
    if (i + 1 >= b.size()) return b.size();
    const char kind = b[i + 1];
    if (kind == ']') {  // OSC: up to BEL or ST
      for (size_t j = i + 2; j < b.size(); ++j) {
        if (b[j] == '\a') return j + 1;
        if (b[j] == '\x1b' && j + 1 < b.size() && b[j + 1] == '\\') return j + 2;
      }
      return b.size();
    }
    if (kind != '[') return i + 2;
    size_t j = i + 2;
    while (j < b.size() && b[j] >= 0x20 && b[j] <= 0x3f) ++j;
    if (j >= b.size()) return b.size();
    const std::string params = b.substr(i + 2, j - i - 2);
    Csi(params, b[j]);
    return j + 1;
  }

  void Csi(const std::string& params, char final) {
    if (!params.empty() && params[0] == '?') {
      // The alternate screen starts (and the main one comes back) blank.
      if (params == "?1049" && (final == 'h' || final == 'l')) {
        std::fill(cells_.begin(), cells_.end(), std::string());
        wide_.clear();
      }
      return;
    }
    // An empty field counts as 0, so "" gives {0} and ";5" gives {0, 5}. The list therefore has at
    // least one element, which the n[0] reads below rely on.
    std::vector<int> n;
    size_t b = 0;
    while (true) {
      const size_t e = params.find(';', b);
      const std::string f = params.substr(b, e == std::string::npos ? std::string::npos : e - b);
      n.push_back(f.empty() ? 0 : std::atoi(f.c_str()));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    // A missing or zero parameter takes the default, so a bare H means row 1, column 1, which is
    // cell 0,0.
    auto arg = [&n](size_t k, int def) { return k < n.size() && n[k] > 0 ? n[k] : def; };
    wrap_ = false;
    switch (final) {
      case 'H':
      case 'f':
        y_ = std::min(arg(0, 1), rows_) - 1;
        x_ = std::min(arg(1, 1), cols_) - 1;
        break;
      case 'A':
        y_ = std::max(0, y_ - arg(0, 1));
        break;
      case 'B':
        y_ = std::min(rows_ - 1, y_ + arg(0, 1));
        break;
      case 'C':
        x_ = std::min(cols_ - 1, x_ + arg(0, 1));
        break;
      case 'D':
        x_ = std::max(0, x_ - arg(0, 1));
        break;
      case 'G':
        x_ = std::min(arg(0, 1), cols_) - 1;
        break;
      case 'K': {
        // Mode 0 clears from the cursor to the end of the row, 1 from the start through the
        // cursor, and other values the whole row.
        const int mode = n[0];
        for (int x = mode == 0 ? x_ : 0; x < (mode == 1 ? x_ + 1 : cols_); ++x) Clear(x, y_);
        break;
      }
      case 'J': {
        const int mode = n[0];
        // The range is counted in cells across rows: with 80 columns and the cursor at column 5 of
        // row 2, mode 0 starts at 165 and mode 1 stops before 166.
        const int from = mode == 0 ? y_ * cols_ + x_ : 0;
        const int to = mode == 1 ? y_ * cols_ + x_ + 1 : cols_ * rows_;
        for (int k = from; k < to; ++k) Clear(k % cols_, k / cols_);
        break;
      }
      case 'X':
        for (int x = x_; x < std::min(cols_, x_ + arg(0, 1)); ++x) Clear(x, y_);
        break;
      default:
        break;  // attributes and everything else change no text
    }
  }

  int cols_, rows_;
  std::vector<std::string> cells_;  // "" is blank
  // Holds the index y * cols_ + x of the left half.
  std::set<int> wide_;              // cells holding a character two cells wide
  int x_ = 0, y_ = 0;
  bool wrap_ = false;  // the last column was written: the next character wraps
};

}  // namespace

std::vector<std::string> Pty::Screen() const {
  std::string output;
  int cols, rows;
  {
    std::lock_guard<std::mutex> lock(mu_);
    output = output_;
    cols = cols_;
    rows = rows_;
  }
  // The replay works on a copy outside the lock, so the reader is not held up.
  ScreenModel model(cols, rows);
  model.Feed(output);
  return model.Rows();
}

std::string Pty::ScreenText() const {
  std::string text;
  for (const std::string& row : Screen()) text += row + "\n";
  return text;
}

// Returns the length of the output that was replayed, not where the needle was written, so a
// following WaitFor from there sees just newer output. The needle must fit within one row, and
// text already on the screen matches at once.
size_t Pty::WaitForScreen(const std::string& needle, int timeoutMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    std::string output;
    int cols, rows;
    {
      std::lock_guard<std::mutex> lock(mu_);
      output = output_;
      cols = cols_;
      rows = rows_;
    }
    ScreenModel model(cols, rows);
    model.Feed(output);
    for (const auto& row : model.Rows()) {
      if (row.find(needle) != std::string::npos) return output.size();
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool Pty::Cooked() const {
  struct termios t {};
  if (::tcgetattr(slave_, &t) < 0) return false;
  return (t.c_lflag & ICANON) != 0 && (t.c_lflag & ECHO) != 0 && (t.c_lflag & ISIG) != 0;
}

// Returns -1 if the child could not be started; an empty argv throws from at(0).
pid_t Pty::Spawn(const std::vector<std::string>& argv) {
  // No core files from the crash tests: the limit is inherited.
  struct rlimit noCore {
    0, 0
  };
  ::setrlimit(RLIMIT_CORE, &noCore);
  os::ChildSetup setup;
  setup.Path = argv.at(0);
  setup.Argv = argv;
  setup.In = slave_;
  setup.Out = slave_;
  setup.Err = slave_;
  setup.ControllingTerminal = slave_;
  auto pid = os::StartChild(setup);
  return pid ? static_cast<pid_t>(*pid) : -1;
}

// Returns the raw wait status, to be read with WIFEXITED and the like, or -1 on a timeout or a
// failed wait. With killOnTimeout false the child is left running after a timeout, so the caller
// can wait for it again.
int WaitChild(pid_t pid, int timeoutMs, bool killOnTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (!killOnTimeout) return -1;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace corvalith::term::testing
