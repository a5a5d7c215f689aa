/*
 * Lays out blocks of text as rectangles by filling with spaces. Measure splits a block into lines
 * and records their widths once; the three public functions work out the size of the result from
 * those figures and then write it line by line. The measured lines are views into the caller's
 * text, so that text must outlive the call.
 */
#include "style/join.h"

#include <algorithm>
#include <cmath>

#include "style/width.h"

namespace corvalith::style {

namespace {

// Widths[i] belongs to Lines[i], and Width is the largest of them, so Width - Widths[i] is never
// negative.
struct Block {
  std::vector<std::string_view> Lines;
  std::vector<int> Widths;
  int Width = 0;
};

Block Measure(std::string_view text) {
  Block b;
  b.Lines = SplitLines(text);
  b.Widths.reserve(b.Lines.size());
  for (std::string_view line : b.Lines) {
    const int w = Width(line);
    b.Widths.push_back(w);
    b.Width = std::max(b.Width, w);
  }
  return b;
}

void AppendSpaces(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), ' ');
}

// Half of `n` rounded half away from zero (n >= 0).
int HalfUp(int n) { return static_cast<int>(std::lround(n * 0.5)); }

}  // namespace

std::string JoinHorizontal(const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return "";
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  std::size_t tallest = 0;
  std::size_t bytes = 0;
  for (std::string_view b : blocks) {
    measured.push_back(Measure(b));
    tallest = std::max(tallest, measured.back().Lines.size());
    bytes += b.size();
  }
  std::string out;
  out.reserve(bytes + tallest * 8);
  for (std::size_t i = 0; i < tallest; ++i) {
    if (i > 0) out += '\n';
    // The last block is filled too, so the result is itself a rectangle and can be joined again.
    for (const Block& b : measured) {
      if (i < b.Lines.size()) {
        out.append(b.Lines[i]);
        AppendSpaces(out, b.Width - b.Widths[i]);
      } else {
        AppendSpaces(out, b.Width);
      }
    }
  }
  return out;
}

std::string JoinVertical(const std::vector<std::string_view>& blocks) {
  if (blocks.empty()) return "";
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  int widest = 0;
  std::size_t bytes = 0;
  for (std::string_view b : blocks) {
    measured.push_back(Measure(b));
    widest = std::max(widest, measured.back().Width);
    bytes += b.size() + 1;
  }
  std::string out;
  out.reserve(bytes);
  bool first = true;
  // An empty block still takes up one blank line, because SplitLines returns one empty line for
  // it.
  for (const Block& b : measured) {
    for (std::size_t i = 0; i < b.Lines.size(); ++i) {
      if (!first) out += '\n';
      first = false;
      out.append(b.Lines[i]);
      AppendSpaces(out, widest - b.Widths[i]);
    }
  }
  return out;
}

std::string Place(int width, int height, std::string_view block) {
  const Block b = Measure(block);
  // Clamped at zero, so a block larger than the area gets no margin on that axis and HalfUp keeps
  // its precondition.
  const int freeCols = std::max(width - b.Width, 0);
  const int freeLines = std::max(height - static_cast<int>(b.Lines.size()), 0);
  // The other side is found by subtraction, so the two add up exactly: 5 free columns give 3 on
  // the right and 2 on the left.
  const int right = HalfUp(freeCols), left = freeCols - right;
  const int below = HalfUp(freeLines), above = freeLines - below;
  const int areaWidth = std::max(width, b.Width);

  std::string out;
  out.reserve(block.size() +
              static_cast<std::size_t>(freeLines + 1) * static_cast<std::size_t>(areaWidth + 1) +
              b.Lines.size() * static_cast<std::size_t>(freeCols));
  bool first = true;
  auto newline = [&] {
    if (!first) out += '\n';
    first = false;
  };
  for (int i = 0; i < above; ++i) {
    newline();
    AppendSpaces(out, areaWidth);
  }
  for (std::size_t i = 0; i < b.Lines.size(); ++i) {
    newline();
    AppendSpaces(out, left);
    out.append(b.Lines[i]);
    // Squares the line up to the block's width before the right margin, so it ends at areaWidth
    // like the blank lines above and below.
    AppendSpaces(out, b.Width - b.Widths[i] + right);
  }
  for (int i = 0; i < below; ++i) {
    newline();
    AppendSpaces(out, areaWidth);
  }
  return out;
}

}  // namespace corvalith::style
