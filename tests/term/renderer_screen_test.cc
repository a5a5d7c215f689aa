// The renderer against a real terminal: tmux panes of a private server are
// the terminal model. One pane gets the renderer's bytes frame after frame;
// the other gets each frame alone on a cleared screen, written line by line
// as it is. After every frame both panes must show the same cells (text and
// attributes, as capture-pane -e reports them). The frames are random but
// seeded: text, blank runs, colours and other attributes, wide characters,
// combining marks, lines cut at the width, lines that are not plain cells,
// frames that grow, shrink and scroll.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/tmux_server.h"
#include "term/renderer.h"
#include "text/line.h"

namespace corvalith::term {
namespace {

// A tmux pane of a given size that shows the bytes written to it: it runs
// cat on a named pipe.
class Pane {
 public:
  Pane(const corvalith::testing::TmuxServer& tmux, const std::string& name, int width, int height)
      : target_(name + ":") {
    const std::string fifo = tmux.Dir() + "/" + name + ".fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
      ADD_FAILURE() << "mkfifo " << fifo << ": " << std::strerror(errno);
      return;
    }
    bool ok = false;
    tmux.Tmux({"-u", "new-session", "-d", "-s", name, "-x", std::to_string(width), "-y",
               std::to_string(height), "exec cat '" + fifo + "'"},
              &ok);
    if (!ok) {
      ADD_FAILURE() << "tmux new-session failed";
      return;
    }
    // cat opens the pipe once its pane runs.
    const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
    while (fd_ < 0 && std::chrono::steady_clock::now() < deadline) {
      fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (fd_ < 0) {
      ADD_FAILURE() << "the pane never opened " << fifo;
      return;
    }
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~Pane() {
    if (fd_ >= 0) ::close(fd_);
  }
  Pane(const Pane&) = delete;
  Pane& operator=(const Pane&) = delete;

  bool Ready() const { return fd_ >= 0; }

  // Writes `bytes`, then a title naming `step`, which tmux takes in after
  // everything before it.
  void Write(const std::string& bytes, int step) {
    const std::string all = bytes + "\x1b]2;step " + std::to_string(step) + "\x1b\\";
    size_t off = 0;
    while (off < all.size()) {
      const ssize_t n = ::write(fd_, all.data() + off, all.size() - off);
      if (n < 0 && errno == EINTR) continue;
      ASSERT_GT(n, 0) << std::strerror(errno);
      off += static_cast<size_t>(n);
    }
  }

  const std::string& Target() const { return target_; }

 private:
  std::string target_;
  int fd_ = -1;
};

// What capture-pane -e reports, in a form where only the cells count: each
// line as runs of text with the attributes in force (spelled out in full at
// every run), without the blanks at its end. tmux places its SGR sequences
// where it likes (e.g. at the start of the next line, depending on whether
// a cell was written or erased); this form does not depend on that.
std::string Normalize(const std::string& capture) {
  // Attribute slots: 0 bold, 1 faint, 2 italic, 3 underline, 4 blink,
  // 5 reverse, 6 hidden, 7 strike, 8 overline, 9 fg, 10 bg, 11 underline colour.
  std::array<std::string, 12> attrs;
  auto apply = [&attrs](const std::string& params) {
    std::vector<std::string> p;
    size_t b = 0;
    while (true) {
      const size_t e = params.find(';', b);
      p.push_back(params.substr(b, e == std::string::npos ? std::string::npos : e - b));
      if (e == std::string::npos) break;
      b = e + 1;
    }
    for (size_t i = 0; i < p.size(); ++i) {
      const std::string& f = p[i];
      const int code = f.empty() ? 0 : std::atoi(f.c_str());
      auto colour = [&](size_t slot) {
        if (f.find(':') != std::string::npos) {
          attrs[slot] = f;
        } else if (i + 1 < p.size() && p[i + 1] == "5" && i + 2 < p.size()) {
          attrs[slot] = f + ":5:" + p[i + 2];
          i += 2;
        } else if (i + 1 < p.size() && p[i + 1] == "2" && i + 4 < p.size()) {
          attrs[slot] = f + ":2::" + p[i + 2] + ":" + p[i + 3] + ":" + p[i + 4];
          i += 4;
        }
      };
      if (code == 0) {
        attrs = {};
      } else if (code >= 1 && code <= 9 && code != 4 && code != 6) {
        const int slot[] = {0, 0, 1, 2, 0, 4, 0, 5, 6, 7};
        attrs[static_cast<size_t>(slot[code])] = "on";
      } else if (code == 4) {
        attrs[3] = (f == "4:0") ? "" : f;
      } else if (code == 22) {
        attrs[0] = attrs[1] = "";
      } else if (code == 23 || code == 24 || code == 25 || code == 27 || code == 28 || code == 29) {
        const int slot[] = {2, 3, 4, 0, 5, 6, 7};
        attrs[static_cast<size_t>(slot[code - 23])] = "";
      } else if (code == 53 || code == 55) {
        attrs[8] = code == 53 ? "on" : "";
      } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
        attrs[9] = f;
      } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
        attrs[10] = f;
      } else if (code == 39 || code == 49 || code == 59) {
        attrs[code == 39 ? 9 : code == 49 ? 10 : 11] = "";
      } else if (code == 38 || code == 48 || code == 58) {
        colour(code == 38 ? 9 : code == 48 ? 10 : 11);
      } else {
        attrs[11] += "?" + f;  // unknown to this model: keep it visible
      }
    }
  };
  auto key = [&attrs] {
    std::string k;
    for (size_t i = 0; i < attrs.size(); ++i) {
      if (!attrs[i].empty()) k += std::to_string(i) + "=" + attrs[i] + ",";
    }
    return k;
  };
  std::string out;
  size_t begin = 0;
  while (begin < capture.size()) {
    size_t end = capture.find('\n', begin);
    if (end == std::string::npos) end = capture.size();
    const std::string line = capture.substr(begin, end - begin);
    std::vector<std::pair<std::string, std::string>> runs;  // attributes, text
    for (size_t i = 0; i < line.size();) {
      if (line[i] == '\x1b') {
        const size_t m = line.find('m', i);
        apply(line.substr(i + 2, m - i - 2));
        i = m + 1;
        continue;
      }
      const std::string k = key();
      if (runs.empty() || runs.back().first != k) runs.emplace_back(k, "");
      runs.back().second += line[i++];
    }
    while (!runs.empty() && runs.back().first.empty()) {
      std::string& text = runs.back().second;
      while (!text.empty() && text.back() == ' ') text.pop_back();
      if (!text.empty()) break;
      runs.pop_back();
    }
    for (const auto& [k, text] : runs) out += "{" + k + "}" + text;
    out += "\n";
    begin = end + 1;
  }
  return out;
}

// Waits until both panes have shown everything up to `step`.
bool WaitFor(const corvalith::testing::TmuxServer& tmux, const Pane& a, const Pane& b, int step) {
  const std::string title = "step " + std::to_string(step) + "\n";
  const auto deadline = std::chrono::steady_clock::now() + corvalith::testing::kPatience;
  while (true) {
    if (tmux.Tmux({"display-message", "-p", "-t", a.Target(), "#{pane_title}", ";",
                   "display-message", "-p", "-t", b.Target(), "#{pane_title}"}) == title + title)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The cells of both panes (`height` lines each), attributes as SGR
// sequences, with the blanks at the ends of lines that cells were written
// or erased in.
std::pair<std::string, std::string> Capture(const corvalith::testing::TmuxServer& tmux,
                                            const Pane& a, const Pane& b, int height) {
  const std::string both = tmux.Tmux({"capture-pane", "-p", "-e", "-N", "-t", a.Target(), ";",
                                      "capture-pane", "-p", "-e", "-N", "-t", b.Target()});
  size_t split = 0;
  for (int i = 0; i < height && split != std::string::npos; ++i) {
    split = both.find('\n', split);
    if (split != std::string::npos) ++split;
  }
  if (split == std::string::npos) return {both, ""};
  return {both.substr(0, split), both.substr(split)};
}

// The frame written line by line as it is, on a cleared screen, as a
// reference of what the terminal should show.
std::string Reference(const std::vector<std::string>& lines, int width, int height) {
  std::string out = "\x1b[0m\x1b[2J";
  const size_t first =
      lines.size() > static_cast<size_t>(height) ? lines.size() - static_cast<size_t>(height) : 0;
  for (size_t i = first; i < lines.size(); ++i) {
    out += "\x1b[" + std::to_string(i - first + 1) + ";1H";
    out += text::CutToWidth(text::Sanitize(lines[i], text::Keep::Sequences), width).Text;
    out += "\x1b[0m";
  }
  return out;
}

// Random frames made of pieces (text, blanks, escape sequences), so that
// changing a frame never cuts an escape sequence apart.
class FrameMaker {
 public:
  explicit FrameMaker(unsigned seed, int width) : rng_(seed), width_(width) {}

  using Line = std::vector<std::string>;

  Line NewLine() {
    Line line;
    const int target = Pick(0, width_ * 5 / 4);
    int cells = 0;
    while (cells < target) {
      std::string piece = Piece();
      cells += text::Width(text::Sanitize(piece, text::Keep::Sequences));
      line.push_back(std::move(piece));
    }
    return line;
  }

  std::vector<Line> NewFrame(int height) {
    std::vector<Line> frame(static_cast<size_t>(Pick(0, height + 2)));
    for (auto& l : frame) l = NewLine();
    return frame;
  }

  // A frame like `frame` with some changes, as successive screens of a
  // program differ.
  std::vector<Line> Change(std::vector<Line> frame, int height) {
    const int what = Pick(0, 99);
    if (what < 5) return NewFrame(height);
    if (what < 20 && !frame.empty()) {  // a scroll
      frame.erase(frame.begin());
      frame.push_back(NewLine());
      return frame;
    }
    if (what < 25) frame.resize(static_cast<size_t>(Pick(0, height + 1)));
    for (auto& line : frame) {
      const int how = Pick(0, 99);
      if (how < 55) continue;
      if (how < 65) {
        line = NewLine();
      } else if (how < 85 && !line.empty()) {
        line[static_cast<size_t>(Pick(0, static_cast<int>(line.size()) - 1))] = Piece();
      } else if (how < 93) {
        line.insert(line.begin() + Pick(0, static_cast<int>(line.size())), Piece());
      } else if (!line.empty()) {
        line.erase(line.begin() + Pick(0, static_cast<int>(line.size()) - 1));
      }
    }
    return frame;
  }

  static std::vector<std::string> Text(const std::vector<Line>& frame) {
    std::vector<std::string> out;
    for (const auto& line : frame) {
      std::string s;
      for (const auto& piece : line) s += piece;
      out.push_back(std::move(s));
    }
    return out;
  }

 private:
  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
  template <class T>
  const T& OneOf(const std::vector<T>& v) {
    return v[static_cast<size_t>(Pick(0, static_cast<int>(v.size()) - 1))];
  }

  std::string Piece() {
    static const std::vector<std::string> kWords = {"a", "to", "cell", "frame", "renderer",
                                                    "x", "42", "-->",  "(ok)",  "[=]"};
    static const std::vector<std::string> kWide = {"\xe4\xb8\xad", "\xe6\x96\x87", "\xe5\xad\x97",
                                                   "\xef\xbc\xa1", "\xf0\x9f\x98\x80"};
    static const std::vector<std::string> kNarrow = {"\xe2\x94\x82", "\xe2\x94\x80", "\xe2\x97\x8f",
                                                     "\xe2\x9c\x93", "\xc3\xa9",     "e\xcc\x81",
                                                     "a\xcc\x88",    "\xe2\x86\x92"};
    static const std::vector<std::string> kSgr = {
        "\x1b[0m",   "\x1b[m",   "\x1b[1m",   "\x1b[2m",  "\x1b[3m",       "\x1b[4m",   "\x1b[4:3m",
        "\x1b[4:2m", "\x1b[21m", "\x1b[5m",   "\x1b[7m",  "\x1b[8m",       "\x1b[9m",   "\x1b[53m",
        "\x1b[22m",  "\x1b[23m", "\x1b[24m",  "\x1b[27m", "\x1b[29m",      "\x1b[31m",  "\x1b[92m",
        "\x1b[39m",  "\x1b[44m", "\x1b[103m", "\x1b[49m", "\x1b[1;31;44m", "\x1b[0;7m", "\x1b[;1m"};
    const int kind = Pick(0, 99);
    if (kind < 30) return OneOf(kWords);
    if (kind < 45) return std::string(static_cast<size_t>(Pick(1, 3 * width_ / 4)), ' ');
    if (kind < 52) return OneOf(kWide);
    if (kind < 58) return OneOf(kNarrow);
    if (kind < 80) return OneOf(kSgr);
    if (kind < 86) {
      return "\x1b[" + std::string(Pick(0, 1) ? "38" : "48") + ";5;" +
             std::to_string(Pick(0, 255)) + "m";
    }
    if (kind < 92) {
      return "\x1b[" + std::string(Pick(0, 1) ? "38" : "48") + ";2;" +
             std::to_string(Pick(0, 255)) + ";" + std::to_string(Pick(0, 255)) + ";" +
             std::to_string(Pick(0, 255)) + "m";
    }
    if (kind < 94) return "\t";
    if (kind < 95) return "\x07";
    // What cells cannot hold: the line is then written whole.
    if (kind < 97) return "\x1b]8;;https://example.org/\x1b\\";
    if (kind < 98) return "\xcc\x81";
    return std::string(static_cast<size_t>(Pick(1, 6)), ' ');
  }

  std::mt19937 rng_;
  int width_;
};

struct ScreenRun {
  unsigned Seed;
  int Width, Height, Frames;
};

void PrintTo(const ScreenRun& run, std::ostream* out) {
  *out << "seed " << run.Seed << ", " << run.Width << "x" << run.Height << ", " << run.Frames
       << " frames";
}

class RendererScreenTest : public ::testing::TestWithParam<ScreenRun> {};

TEST_P(RendererScreenTest, ScreenShowsTheLastFrame) {
  const ScreenRun run = GetParam();
  corvalith::testing::TmuxServer tmux;
  Pane drawn(tmux, "drawn", run.Width, run.Height);
  Pane reference(tmux, "reference", run.Width, run.Height);
  ASSERT_TRUE(drawn.Ready() && reference.Ready());

  FrameMaker maker(run.Seed, run.Width);
  Renderer renderer;
  renderer.Resize(run.Width, run.Height);
  auto frame = maker.NewFrame(run.Height);
  std::vector<std::string> before;
  size_t written = 0;
  for (int step = 1; step <= run.Frames; ++step) {
    const std::vector<std::string> lines = FrameMaker::Text(frame);
    std::string view;
    for (size_t i = 0; i < lines.size(); ++i) view += (i > 0 ? "\n" : "") + lines[i];
    const std::string bytes = renderer.Render(view);
    renderer.Commit();
    written += bytes.size();
    drawn.Write(bytes, step);
    reference.Write(Reference(lines, run.Width, run.Height), step);
    ASSERT_TRUE(WaitFor(tmux, drawn, reference, step));
    const auto [shown, expected] = Capture(tmux, drawn, reference, run.Height);
    const std::string got = Normalize(shown);
    const std::string want = Normalize(expected);
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), run.Height);
    ASSERT_EQ(got, want) << "seed " << run.Seed << ", frame " << step << "\nframe before:\n"
                         << ::testing::PrintToString(before) << "\nframe:\n"
                         << ::testing::PrintToString(lines) << "\nbytes:\n"
                         << ::testing::PrintToString(bytes);
    before = lines;
    frame = maker.Change(std::move(frame), run.Height);
    // Now and then the screen is repainted from scratch, as after a resize.
    if (step % 97 == 0) renderer.Invalidate();
  }
  EXPECT_GT(written, 0u);
}

INSTANTIATE_TEST_SUITE_P(Frames, RendererScreenTest,
                         ::testing::Values(ScreenRun{1, 40, 12, 250}, ScreenRun{2, 23, 7, 250},
                                           ScreenRun{3, 200, 50, 40}),
                         [](const ::testing::TestParamInfo<ScreenRun>& run) {
                           return "Seed" + std::to_string(run.param.Seed) + "At" +
                                  std::to_string(run.param.Width) + "x" +
                                  std::to_string(run.param.Height);
                         });

}  // namespace
}  // namespace corvalith::term
