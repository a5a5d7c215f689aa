#include "term/renderer_line.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "term/renderer_bytes.h"
#include "text/bytes.h"
#include "text/sanitize.h"
#include "text/scan.h"
#include "text/sgr.h"

namespace corvalith::term {

namespace {

using text::kWord;

// Reads a line's text as cells into the line's block: printable text, one
// cell per column, and the SGR sequences that set the cells' attributes.
class CellReader {
 public:
  // At most `limit` cells.
  CellReader(std::string_view text, std::size_t limit, CellNames& names, BlockPool& pool,
             ScreenLine& line)
      : text_(text), most_(std::min(text.size(), limit)), names_(names), line_(line) {
    // No cluster has more cells than bytes. The block holds the cells,
    // then their starts, then the glyphs; it is not cleared, only written.
    // Runs of ASCII are written a word at a time, up to kWord entries past
    // their end.
    const std::size_t startsAt = (most_ + kWord) * sizeof(CellCode);
    const std::size_t glyphsAt = startsAt + (most_ + 1 + kWord) * sizeof(std::uint32_t);
    const std::size_t blockBytes = glyphsAt + Padded(text.size() + kWord);
    if (line.BlockSize < blockBytes) {
      line.GiveBlock(pool);
      line.Block = pool.Take(blockBytes, line.BlockSize);
    }
    cells_ = reinterpret_cast<CellCode*>(line.Block.get());
    starts_ = reinterpret_cast<std::uint32_t*>(line.Block.get() + startsAt);
    glyphs_ = reinterpret_cast<char*>(line.Block.get() + glyphsAt);
  }

  // False when the text holds anything but printable text and SGR
  // sequences the renderer knows: another escape sequence, a control
  // character, bytes that are not valid UTF-8, a cluster of no width
  // (which a terminal would join to whatever cell comes before), or more
  // cells than the limit.
  bool Read() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (text::IsPrintableAscii(c)) {
        if (ReadAscii()) continue;
        // Only a character that joins what follows: read as a cluster.
      } else if (c == '\x1b') {
        if (!ReadSgr()) return false;
        continue;
      } else if (static_cast<unsigned char>(c) < 0x80) {
        return false;  // a control character
      }
      if (!ReadCluster()) return false;
    }
    starts_[count_] = glyphBytes_;
    std::memset(glyphs_ + glyphBytes_, 0, kBlock);
    line_.Count = count_;
    line_.Cells = cells_;
    line_.Starts = starts_;
    line_.Glyphs = glyphs_;
    line_.Styled = styled_;
    return true;
  }

 private:
  // The cell and bytes of a cluster of one or two cells.
  void Add(std::string_view bytes, std::uint32_t cluster, std::uint32_t width) {
    starts_[count_] = glyphBytes_;
    cells_[count_++] = MakeCell(cluster, width, pen_);
    std::memcpy(glyphs_ + glyphBytes_, bytes.data(), bytes.size());
    glyphBytes_ += static_cast<std::uint32_t>(bytes.size());
    if (width == 2) {
      // The right half: no bytes of its own.
      starts_[count_] = glyphBytes_;
      cells_[count_++] = MakeCell(cluster, 0, pen_);
    }
  }

  // A run of printable ASCII, one cell each, but for a last character that
  // combines with a non-ASCII one after it; false when that leaves
  // nothing, or no cell is left. Eight bytes at a time while they last:
  // all eight are written, the count then taken to where the run ends.
  bool ReadAscii() {
    const std::size_t size = text_.size();
    const CellCode attributes = MakeCell(0, 1, pen_);
    CellCode* const cellsOut = cells_ + count_;
    std::uint32_t* const startsOut = starts_ + count_;
    char* const glyphsOut = glyphs_ + glyphBytes_;
    const std::size_t room = most_ - count_;
    std::size_t n = 0;
    bool ended = false;
    while (n < room && i_ + n + kWord <= size) {
      const std::uint64_t w = text::LoadWord(text_, i_ + n);
      for (std::size_t k = 0; k < kWord; ++k) {
        cellsOut[n + k] = attributes | ((w >> (8 * k)) & 0xff);
        startsOut[n + k] = glyphBytes_ + static_cast<std::uint32_t>(n + k);
      }
      std::memcpy(glyphsOut + n, text_.data() + i_ + n, kWord);
      const std::uint64_t stops = text::NotPrintable(w);
      if (stops != 0) {
        n += text::FirstFlagged(stops);
        ended = true;
        break;
      }
      n += kWord;
    }
    while (!ended && n < room && i_ + n < size && text::IsPrintableAscii(text_[i_ + n])) {
      cellsOut[n] = attributes | static_cast<unsigned char>(text_[i_ + n]);
      startsOut[n] = glyphBytes_ + static_cast<std::uint32_t>(n);
      glyphsOut[n] = text_[i_ + n];
      ++n;
    }
    // (Past `room` cells the next character is read, and refused, as a
    // cluster.)
    std::size_t end = i_ + std::min(n, room);
    if (end < size && static_cast<unsigned char>(text_[end]) >= 0x80) --end;
    if (end == i_) return false;
    count_ += end - i_;
    glyphBytes_ += static_cast<std::uint32_t>(end - i_);
    i_ = end;
    return true;
  }

  // A whole SGR sequence that the renderer knows.
  bool ReadSgr() {
    const std::size_t length = text::SgrLength(text_.substr(i_));
    std::uint32_t next = 0;
    if (length == 0 || !names_.Sgr(pen_, text_.substr(i_, length), next)) return false;
    pen_ = next;
    styled_ = true;
    i_ += length;
    return true;
  }

  // A grapheme cluster of one or two cells that a terminal prints as it is.
  bool ReadCluster() {
    const std::size_t size = text_.size();
    if (text::IsBoxDrawing(text_, i_) &&
        (i_ + 3 >= size || static_cast<unsigned char>(text_[i_ + 3]) < 0x80 ||
         text::IsBoxDrawing(text_, i_ + 3))) {
      // A box-drawing character followed by ASCII, another of them or the
      // end is a cluster of its own, one cell wide.
      if (count_ + 1 > most_) return false;
      const std::string_view bytes = text_.substr(i_, 3);
      Add(bytes, names_.Box(bytes), 1);
      i_ += 3;
      return true;
    }
    text::Scanner scanner(text_.substr(i_));  // clusters never reach past an ESC
    text::Piece piece;
    if (!scanner.Next(piece)) return false;
    if (piece.Kind != text::PieceKind::Grapheme || piece.Width <= 0 || piece.Width > 2)
      return false;
    const auto width = static_cast<std::uint32_t>(piece.Width);
    if (count_ + width > most_ || !text::IsPrintable(piece.Text)) return false;
    Add(piece.Text, names_.Cluster(piece.Text), width);
    i_ += piece.Text.size();
    return true;
  }

  std::string_view text_;
  std::size_t most_;  // cells at most
  CellNames& names_;
  ScreenLine& line_;
  CellCode* cells_ = nullptr;
  std::uint32_t* starts_ = nullptr;
  char* glyphs_ = nullptr;
  std::size_t i_ = 0;  // the next byte of text_ to read
  std::size_t count_ = 0;
  std::uint32_t glyphBytes_ = 0;
  std::uint32_t pen_ = 0;  // the attributes in force
  bool styled_ = false;
};

// Reads `text` as cells into `line`: see CellReader::Read. Text that is read
// whole is shown by a terminal as it is: sanitizing it, and cutting it to
// `limit` cells, leave it unchanged.
bool ReadCells(std::string_view text, std::size_t limit, CellNames& names, BlockPool& pool,
               ScreenLine& line) {
  return CellReader(text, limit, names, pool, line).Read();
}

}  // namespace

std::size_t BlockPool::BlockClass(std::size_t bytes) {
  std::size_t c = 0;
  while (c < kBlockClasses && (kSmallestBlock << c) < bytes) ++c;
  return c;
}

std::unique_ptr<std::byte[]> BlockPool::Take(std::size_t bytes, std::size_t& size) {
  const std::size_t c = BlockClass(bytes);
  if (c == kBlockClasses) {
    size = bytes;
    return std::unique_ptr<std::byte[]>(new std::byte[bytes]);
  }
  size = kSmallestBlock << c;
  auto& spare = spare_[c];
  if (spare.empty()) return std::unique_ptr<std::byte[]>(new std::byte[size]);
  std::unique_ptr<std::byte[]> block = std::move(spare.back());
  spare.pop_back();
  spareSize_ -= size;
  return block;
}

void BlockPool::Give(std::unique_ptr<std::byte[]> block, std::size_t size) {
  const std::size_t c = BlockClass(size);
  if (c < kBlockClasses && (kSmallestBlock << c) == size && spareSize_ + size <= kSpareBytes) {
    spare_[c].push_back(std::move(block));
    spareSize_ += size;
  }
}

void ScreenLine::GiveBlock(BlockPool& pool) const {
  if (Block) pool.Give(std::move(Block), BlockSize);
  BlockSize = 0;
}

std::uint64_t Fingerprint(std::string_view s) {
  auto word = [&s](std::size_t at) {
    std::uint64_t w = 0;
    std::memcpy(&w, s.data() + at, std::min<std::size_t>(sizeof w, s.size() - at));
    return w;
  };
  const std::size_t n = s.size();
  if (n <= sizeof(std::uint64_t)) return Mix(n ^ word(0));
  return Mix(n ^ word(0) ^ Mix(word(n - sizeof(std::uint64_t)) ^ Mix(word(n / 2 - 4))));
}

text::Cut FitLine(std::string_view raw, int width) {
  text::Cut cut = text::CutToWidth(text::Sanitize(raw, text::Keep::Sequences), width);
  if (cut.Cut) cut.Text += "\x1b[0m";
  return cut;
}

LinePtr MakeLine(std::string_view raw, std::uint64_t hash, int width, CellNames& names,
                 BlockPool& pool) {
  auto line = std::make_shared<ScreenLine>();
  line->Hash = hash;
  // Most lines are printable text and SGR that fit: read as they are, in
  // one pass.
  if (ReadCells(raw, static_cast<std::size_t>(width), names, pool, *line)) {
    line->Text.assign(raw);
    line->TextIsRaw = true;
    line->Width = static_cast<int>(line->Count);
    line->HasCells = true;
    return line;
  }
  line->Raw.assign(raw);
  text::Cut cut = FitLine(raw, width);
  line->Text = std::move(cut.Text);
  line->Width = cut.Width;
  line->Cut = cut.Cut;
  line->HasCells = ReadCells(std::string_view(line->Text), std::numeric_limits<std::size_t>::max(),
                             names, pool, *line) &&
                   static_cast<int>(line->Count) == line->Width;
  line->Styled = line->Text.find('\x1b') != std::string::npos;
  if (!line->HasCells) {
    line->GiveBlock(pool);
    line->Count = 0;
    line->Cells = nullptr;
    line->Starts = nullptr;
    line->Glyphs = nullptr;
  }
  return line;
}

}  // namespace corvalith::term
