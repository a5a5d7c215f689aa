#include "term/renderer_writer.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace corvalith::term {

namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kEraseLine = "\x1b[K";

// No cursor move to a column takes fewer bytes (CR CSI n G inline; CSI
// r ; c H on the alternate screen).
constexpr std::size_t kShortestMove = 5;

// Whether a run of `run` blanks is shorter erased with ECH (and, when
// `more` follows, skipped with CUF) than written as spaces.
bool EraseIsShorter(std::size_t run, bool more) {
  if (run < 5) return false;  // ECH alone takes at least four bytes
  const int n = static_cast<int>(std::min<std::size_t>(run, std::numeric_limits<int>::max()));
  return CsiLength(n) + (more ? CsiLength(n) : 0) < run;
}

// The end of the run of blanks from `col` (a blank before `filled`): at
// `filled` at the latest.
std::size_t BlanksEnd(const CellCode* cells, std::size_t col, std::size_t filled) {
  std::size_t end = col + 1;
  while (end < filled && cells[end] == kBlank) ++end;
  return end;
}

// The end of the cells from `col` (not blank) that are written in one go:
// those with the attributes of `col`, and among plain ones the runs of
// blanks [begin, end) that `joins` takes in.
template <class Joins>
std::size_t RunEnd(const CellCode* cells, std::size_t col, std::size_t filled, Joins joins) {
  const std::uint32_t pen = PenOf(cells[col]);
  std::size_t stop = col + 1;
  if (pen != 0) {
    while (stop < filled && PenOf(cells[stop]) == pen) ++stop;  // blanks are plain
    return stop;
  }
  while (stop < filled && PenOf(cells[stop]) == 0) {
    if (cells[stop] != kBlank) {
      ++stop;
      continue;
    }
    const std::size_t next = BlanksEnd(cells, stop, filled);
    if (!joins(stop, next)) break;
    stop = next;
  }
  return stop;
}

// The runs of cells that differ between two lines of cells, from left to
// right. A run never starts or ends inside a wide cluster of either line,
// so a wide cluster partly covered by a change is written whole: the right
// half of a wide cluster is a cell of its own that names the cluster, so
// the two halves differ or agree together, and where a cluster of one line
// covers the right half of a cluster of the other, the cells before differ
// as well.
class Differences {
 public:
  Differences(const ScreenLine& old, const ScreenLine& now, std::size_t width)
      : was_(old.Cells), is_(now.Cells) {
    const std::size_t wasSize = std::min(old.Count, width);
    const std::size_t isSize = std::min(now.Count, width);
    common_ = std::min(wasSize, isSize);
    // Past both lines every cell is blank in both; past the shorter one,
    // the longer one's cells differ where they are not blank.
    limit_ = std::max(wasSize, isSize);
    longer_ = wasSize > isSize ? was_ : is_;
  }

  // The next run, [begin, end); false when there is none.
  bool Next(std::size_t& begin, std::size_t& end) {
    while (col_ < common_ && was_[col_] == is_[col_]) ++col_;
    if (col_ >= common_) {
      while (col_ < limit_ && longer_[col_] == kBlank) ++col_;
    }
    if (col_ >= limit_) return false;
    begin = col_;
    end = col_ + 1;
    while (end < common_ && was_[end] != is_[end]) ++end;
    if (end >= common_) {
      while (end < limit_ && longer_[end] != kBlank) ++end;
    }
    col_ = end;
    return true;
  }

 private:
  const CellCode* was_;
  const CellCode* is_;
  const CellCode* longer_;
  std::size_t common_ = 0;
  std::size_t limit_ = 0;
  std::size_t col_ = 0;
};

}  // namespace

FrameWriter::FrameWriter(CellNames& names, bool altScreen, int width, std::size_t expected,
                         int cursor, int drawn)
    : names_(names),
      bytes_(expected),
      altScreen_(altScreen),
      width_(width),
      cursor_(cursor),
      drawn_(drawn) {}

void FrameWriter::SetPen(std::uint32_t pen) {
  if (pen == current_) return;
  const PenSequence& change = names_.Change(current_, pen);
  bytes_.PutPadded(change.Padded.data(), change.Size);
  current_ = pen;
}

void FrameWriter::MoveToRow(int row) {
  if (row < cursor_) {
    bytes_.Put('\r');
    bytes_.PutCsi(cursor_ - row, 'A');
  } else if (row > cursor_) {
    const int existing = std::min(row, drawn_ - 1);
    if (existing > cursor_) {
      bytes_.PutCsi(existing - cursor_, 'B');
      cursor_ = existing;
    }
    // Rows the frame has not reached yet are made with newlines, which
    // scroll the screen when the frame reaches its bottom.
    while (cursor_ < row) {
      bytes_.Put("\r\n");
      ++cursor_;
    }
    bytes_.Put('\r');
  } else {
    bytes_.Put('\r');
  }
  cursor_ = row;
  drawn_ = std::max(drawn_, row + 1);
}

void FrameWriter::MoveTo(int row, int col) {
  if (altScreen_) {
    char* p = bytes_.Room(32);
    *p++ = '\x1b';
    *p++ = '[';
    p = WriteNumber(p, row + 1);
    *p++ = ';';
    p = WriteNumber(p, col + 1);
    *p++ = 'H';
    bytes_.Advance(p);
    return;
  }
  MoveToRow(row);
  if (col > 0) bytes_.PutCsi(col + 1, 'G');
}

// What a jump to a column of a row costs, for deciding whether to rewrite
// unchanged cells instead; inline, the move within the row.
std::size_t FrameWriter::MoveCost(int row, int col) const {
  if (altScreen_) return 4 + Digits(row + 1) + Digits(col + 1);
  return 1 + CsiLength(col + 1);
}

// A run of `run` blanks, erased (an erase fills with the background in
// force, so the attributes are reset first) or written as spaces; the
// cursor is left after them when `more` follows.
void FrameWriter::PutBlanks(std::size_t run, bool more) {
  SetPen(0);
  if (EraseIsShorter(run, more)) {
    const int n = static_cast<int>(run);
    bytes_.PutCsi(n, 'X');
    if (more) bytes_.PutCsi(n, 'C');
  } else {
    bytes_.Put(run, ' ');
  }
}

// Cells [col, stop) of `now`, all with the attributes of `col`.
void FrameWriter::PutCells(const ScreenLine& now, std::size_t col, std::size_t stop) {
  SetPen(PenOf(now.Cells[col]));
  bytes_.PutPadded(now.Glyphs + now.Starts[col], now.Starts[stop] - now.Starts[col]);
}

// Blanks from `col` to the end of the row: erased, or written as spaces
// when that is shorter.
void FrameWriter::EraseToEnd(std::size_t col) {
  SetPen(0);
  const std::size_t rest = static_cast<std::size_t>(width_) - col;
  if (rest <= kEraseLine.size()) {
    bytes_.Put(rest, ' ');
  } else {
    bytes_.Put(kEraseLine);
  }
}

void FrameWriter::WriteWhole(int row, const ScreenLine& line, bool erase) {
  SetPen(0);  // the line's own SGR start from plain text
  MoveTo(row, 0);
  bytes_.Put(line.Text);
  // Attributes must not leak into the erase or into the next line written.
  const bool reset = line.Text.size() >= kReset.size() &&
                     std::string_view(line.Text).substr(line.Text.size() - kReset.size()) == kReset;
  if (line.Styled && !reset) bytes_.Put(kReset);
  // Erasing after a line that fills the width would erase its last cell,
  // because the cursor is then waiting to wrap on that cell.
  if (erase && line.Width < width_) bytes_.Put(kEraseLine);
  current_ = 0;
}

// Whether rewriting the unchanged cells of `now` from `end` up to `begin`
// (where the next change starts) costs no more than the cursor move that
// skips them.
bool FrameWriter::Bridges(int row, const ScreenLine& now, std::size_t end, std::size_t begin) {
  const std::size_t move = MoveCost(row, static_cast<int>(begin));
  // The cells' own bytes (blanks past the line's end take one each), then
  // the changes of attributes among them.
  const std::size_t size = now.Count;
  const std::size_t from = std::min(end, size), to = std::min(begin, size);
  std::size_t cost = now.Starts[to] - now.Starts[from] + (begin - to) - (end - from);
  if (cost > move) return false;
  std::uint32_t pen = PenOf(now.At(end - 1));
  for (std::size_t c = end; c <= begin; ++c) {
    const std::uint32_t next = PenOf(now.At(c));
    if (next == pen) continue;
    cost += names_.Change(pen, next).Size;
    if (cost > move) return false;
    pen = next;
  }
  return true;
}

// Writes cells [begin, end) of `now` at `row`; true when that finished the
// row (with an erase to its end, as `now` is blank from `blankFrom` on).
bool FrameWriter::WriteSpan(int row, const ScreenLine& now, std::size_t begin, std::size_t end,
                            std::size_t blankFrom) {
  MoveTo(row, static_cast<int>(begin));
  const CellCode* cells = now.Cells;
  // Before `blankFrom` every cell is one of `now`'s; from it on all are
  // blank.
  const std::size_t filled = std::min(end, blankFrom);
  // Plain blanks among plain cells are copied with them unless an erase is
  // shorter.
  auto joins = [end](std::size_t from, std::size_t to) {
    return !EraseIsShorter(to - from, to < end);
  };
  std::size_t col = begin;
  while (col < end) {
    if (col >= blankFrom) {
      EraseToEnd(col);
      return true;  // nothing but blanks from here on
    }
    const CellCode cell = cells[col];
    if (WidthOf(cell) == 0) {
      ++col;
      continue;
    }
    if (cell == kBlank) {
      const std::size_t stop = BlanksEnd(cells, col, filled);
      PutBlanks(stop - col, stop < end);
      col = stop;
      continue;
    }
    const std::size_t stop = RunEnd(cells, col, filled, joins);
    PutCells(now, col, stop);
    col = stop;
  }
  return false;
}

// Between two runs of `now` that are not blank, the blanks [col, next):
// rewritten where that is no longer than a cursor move (as spaces, or
// erased and skipped), which then is true; else false.
bool FrameWriter::BridgeGap(int row, const ScreenLine& now, std::size_t col, std::size_t next) {
  // Rewriting the blanks costs themselves and the changes of attributes
  // into them and out of them.
  const std::size_t run = next - col;
  const std::uint32_t before = PenOf(now.Cells[col - 1]), after = PenOf(now.Cells[next]);
  const std::size_t cost = run + (before != 0 ? names_.Change(before, 0).Size : 0) +
                           (after != 0 ? names_.Change(0, after).Size : 0);
  if (cost > MoveCost(row, static_cast<int>(next))) return false;
  PutBlanks(run, true);
  return true;
}

// Writes `now` over a blank row: what WriteChanges writes, found in one
// pass. The cells that differ are the runs of cells that are not blank;
// each run is written by attributes, and the blanks between two runs are
// rewritten where that is no longer than a cursor move, else skipped by
// the move.
void FrameWriter::WriteOverBlank(int row, const ScreenLine& now) {
  const CellCode* cells = now.Cells;
  std::size_t filled = std::min(now.Count, static_cast<std::size_t>(width_));
  while (filled > 0 && cells[filled - 1] == kBlank) --filled;
  std::size_t col = 0;
  while (col < filled && cells[col] == kBlank) ++col;
  if (col == filled) return;
  MoveTo(row, static_cast<int>(col));
  // Plain text, with the few blanks between its words: those are always
  // rewritten (they cost less than any cursor move), as spaces, and are
  // copied with it.
  auto joins = [cells, filled](std::size_t from, std::size_t to) {
    return to != filled && to - from < kShortestMove && PenOf(cells[to]) == 0;
  };
  while (true) {
    while (col < filled && cells[col] != kBlank) {
      const std::size_t stop = RunEnd(cells, col, filled, joins);
      PutCells(now, col, stop);
      col = stop;
    }
    if (col == filled) return;  // blank to the end of the row, as it was
    const std::size_t next = BlanksEnd(cells, col, filled);  // a cell before `filled` is not blank
    if (!BridgeGap(row, now, col, next)) MoveTo(row, static_cast<int>(next));
    col = next;
  }
}

void FrameWriter::WriteChanges(int row, const ScreenLine* old, const ScreenLine& now) {
  static const ScreenLine kBlankLine = [] {
    ScreenLine blank;
    blank.HasCells = true;
    return blank;
  }();
  if (old == nullptr) old = &kBlankLine;
  if (old->Text == now.Text) return;
  if (!old->HasCells || !now.HasCells) {
    WriteWhole(row, now, true);
    return;
  }
  if (old->Count == 0) {
    WriteOverBlank(row, now);
    return;
  }
  const std::size_t width = static_cast<std::size_t>(width_);
  // From this column on `now` is blank to the end of the row (where EL can
  // finish the row).
  std::size_t blankFrom = std::min(now.Count, width);
  while (blankFrom > 0 && now.Cells[blankFrom - 1] == kBlank) --blankFrom;
  // Spans of differing cells, each written once the next is known to be
  // too far to join it.
  Differences differences(*old, now, width);
  std::size_t spanBegin = 0, spanEnd = 0;  // empty while there is none
  std::size_t begin = 0, end = 0;
  while (differences.Next(begin, end)) {
    if (spanEnd > spanBegin) {
      if (Bridges(row, now, spanEnd, begin)) {
        spanEnd = end;
        continue;
      }
      if (WriteSpan(row, now, spanBegin, spanEnd, blankFrom)) return;
    }
    spanBegin = begin;
    spanEnd = end;
  }
  if (spanEnd > spanBegin) WriteSpan(row, now, spanBegin, spanEnd, blankFrom);
}

}  // namespace corvalith::term
