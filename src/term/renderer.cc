#include "term/renderer.h"

#include <algorithm>

#include "term/text.h"

namespace corvalith::term {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kReset = "\x1b[0m";

void AppendCsi(std::string& out, int n, char final) {
  out += "\x1b[";
  out += std::to_string(n);
  out += final;
}

}  // namespace

void Renderer::Resize(int width, int height) {
  width = std::max(width, 1);
  height = std::max(height, 1);
  if (width != width_ || height != height_) invalid_ = true;
  width_ = width;
  height_ = height;
}

std::vector<Renderer::Line> Renderer::Layout(std::string_view view) const {
  std::vector<std::string_view> raw;
  size_t begin = 0;
  while (true) {
    const size_t nl = view.find('\n', begin);
    if (nl == std::string_view::npos) {
      raw.push_back(view.substr(begin));
      break;
    }
    raw.push_back(view.substr(begin, nl - begin));
    begin = nl + 1;
  }
  // A frame taller than the terminal shows its last lines.
  const size_t first =
      raw.size() > static_cast<size_t>(height_) ? raw.size() - static_cast<size_t>(height_) : 0;
  std::vector<Line> lines;
  lines.reserve(raw.size() - first);
  for (size_t i = first; i < raw.size(); ++i) {
    // A line the last frame had in the same place is laid out already.
    const size_t row = i - first;
    if (row < lines_.size() && lines_width_ == width_ && lines_[row].raw == raw[i]) {
      lines.push_back(lines_[row]);
      continue;
    }
    CutLine cut = CutToWidth(SanitizeLine(raw[i]), width_);
    lines.push_back(Line{std::string(raw[i]), std::move(cut.Text), cut.Width});
  }
  return lines;
}

void Renderer::MoveTo(std::string& out, int row, int& cursor, int& drawn) const {
  if (alt_screen_) {
    out += "\x1b[";
    out += std::to_string(row + 1);
    out += ";1H";
    return;
  }
  if (row < cursor) {
    out += '\r';
    AppendCsi(out, cursor - row, 'A');
  } else if (row > cursor) {
    const int existing = std::min(row, drawn - 1);
    if (existing > cursor) {
      AppendCsi(out, existing - cursor, 'B');
      cursor = existing;
    }
    // Rows the frame has not reached yet are made with newlines, which
    // scroll the screen when the frame reaches its bottom.
    while (cursor < row) {
      out += "\r\n";
      ++cursor;
    }
    out += '\r';
  } else {
    out += '\r';
  }
  cursor = row;
  drawn = std::max(drawn, row + 1);
}

void Renderer::WriteLine(std::string& out, const Line& line, bool erase) const {
  out += line.text;
  // Attributes must not leak into the erase or into the next line written.
  const bool reset = line.text.size() >= kReset.size() &&
                     std::string_view(line.text).substr(line.text.size() - kReset.size()) == kReset;
  const bool styled = line.text.find('\x1b') != std::string::npos;
  // Erasing after a line that fills the width would erase its last cell,
  // because the cursor is then waiting to wrap on that cell.
  if (erase && line.width < width_) {
    if (!reset) out += kReset;
    out += "\x1b[K";
  } else if (styled && !reset) {
    out += kReset;
  }
}

std::string Renderer::Render(std::string_view view) {
  has_pending_ = false;
  if (!invalid_ && view == last_view_) return "";
  std::vector<Line> lines = Layout(view);
  std::string body;
  int cursor = cursor_row_;
  int drawn = std::max(drawn_rows_, 1);
  if (invalid_) {
    if (alt_screen_) {
      body += kReset;
      body += "\x1b[2J";
    } else {
      MoveTo(body, 0, cursor, drawn);
      body += kReset;
      body += "\x1b[J";
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.empty()) continue;
      MoveTo(body, static_cast<int>(i), cursor, drawn);
      WriteLine(body, lines[i], false);
    }
  } else {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i < lines_.size() && lines_[i].text == lines[i].text) continue;
      MoveTo(body, static_cast<int>(i), cursor, drawn);
      WriteLine(body, lines[i], true);
    }
    if (lines.size() < lines_.size()) {
      MoveTo(body, static_cast<int>(lines.size()), cursor, drawn);
      body += kReset;
      body += "\x1b[J";
    }
  }
  if (body.empty()) {
    // Same screen (e.g. only text beyond the width changed): nothing to
    // write, so nothing can fail; take the frame at once.
    last_view_.assign(view);
    lines_ = std::move(lines);
    lines_width_ = width_;
    return "";
  }
  pending_view_.assign(view);
  pending_lines_ = std::move(lines);
  pending_width_ = width_;
  pending_cursor_ = cursor;
  pending_drawn_ = drawn;
  has_pending_ = true;
  std::string out;
  out.reserve(body.size() + kSyncBegin.size() + kSyncEnd.size());
  out += kSyncBegin;
  out += body;
  out += kSyncEnd;
  return out;
}

void Renderer::Commit() {
  if (!has_pending_) return;
  last_view_ = std::move(pending_view_);
  lines_ = std::move(pending_lines_);
  lines_width_ = pending_width_;
  cursor_row_ = pending_cursor_;
  drawn_rows_ = pending_drawn_;
  invalid_ = false;
  has_pending_ = false;
}

std::string Renderer::Finish() {
  if (alt_screen_ || lines_.empty()) return "";
  std::string out(kReset);
  int cursor = cursor_row_;
  int drawn = std::max(drawn_rows_, 1);
  MoveTo(out, static_cast<int>(lines_.size()) - 1, cursor, drawn);
  out += "\r\n";
  lines_.clear();
  last_view_.clear();
  cursor_row_ = 0;
  drawn_rows_ = 0;
  invalid_ = true;
  return out;
}

}  // namespace corvalith::term
