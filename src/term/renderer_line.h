// One line of a frame as the renderer lays it out for the screen: the text
// written when the line is written whole (sanitised and cut to the width),
// and, when that text is nothing but printable text and SGR sequences the
// renderer knows, its cells. Not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "term/renderer_cells.h"
#include "text/line.h"

namespace corvalith::term {

// Blocks of memory for the cells of lines, kept when lines are dropped for
// the lines that take their place: class c holds blocks of kSmallestBlock
// << c bytes, at most kSpareBytes in all.
class BlockPool {
 public:
  // A block of at least `bytes` bytes, its size in `size`.
  std::unique_ptr<std::byte[]> Take(std::size_t bytes, std::size_t& size);
  // Keeps `block` of `size` bytes, when there is room, for Take.
  void Give(std::unique_ptr<std::byte[]> block, std::size_t size);

 private:
  static constexpr std::size_t kSmallestBlock = 256;
  static constexpr std::size_t kBlockClasses = 12;
  static constexpr std::size_t kSpareBytes = std::size_t{4} << 20;

  // kBlockClasses when too big to keep.
  static std::size_t BlockClass(std::size_t bytes);

  std::vector<std::unique_ptr<std::byte[]>> spare_[kBlockClasses];
  std::size_t spareSize_ = 0;  // bytes in spare_
};

struct ScreenLine {
  std::string Raw;         // as the view had it, unless that is Text
  std::string Text;        // as written whole: sanitized and cut to the width
  std::uint64_t Hash = 0;  // the view's line's fingerprint
  int Width = 0;           // display cells
  bool TextIsRaw = false;  // the view's line needed neither sanitizing nor cutting
  bool Cut = false;        // text was dropped at the width the line was laid out for
  bool HasCells = false;   // false when Text holds more than text and SGR
  bool Styled = false;     // Text holds an escape sequence
  // With HasCells: Count cells, one per column up to Width; the bytes of
  // their clusters one after the other (Text without its escape
  // sequences); and where each cell's bytes begin there, with one more
  // entry for the end, so that cells [a, b) are Glyphs[Starts[a],
  // Starts[b]). All three live in Block, the glyphs padded for PutPadded.
  std::size_t Count = 0;
  const CellCode* Cells = nullptr;
  const std::uint32_t* Starts = nullptr;
  const char* Glyphs = nullptr;
  // Handed back to the pool when the line is dropped.
  mutable std::unique_ptr<std::byte[]> Block;
  mutable std::size_t BlockSize = 0;

  std::string_view RawText() const { return TextIsRaw ? std::string_view(Text) : Raw; }
  // Cell `col` (a blank past the end).
  CellCode At(std::size_t col) const { return col < Count ? Cells[col] : kBlank; }
  // Hands the block back to `pool`.
  void GiveBlock(BlockPool& pool) const;
};

using LinePtr = std::shared_ptr<const ScreenLine>;

// A cheap hash of `s` from its length and a few of its bytes (up to eight
// at each end and in the middle): for finding a line among a few, where
// equal fingerprints are then compared in full.
std::uint64_t Fingerprint(std::string_view s);

// The view's line `raw` (fingerprint `hash`) laid out for a screen `width`
// cells wide.
LinePtr MakeLine(std::string_view raw, std::uint64_t hash, int width, CellNames& names,
                 BlockPool& pool);

// `raw` as the renderer writes a line that is not read as it is: sanitised
// (text::Keep::Sequences) and cut to `width` cells, with a reset (CSI 0m)
// after it when anything was cut, so that attributes of the cut-off part
// do not stay in force.
text::Cut FitLine(std::string_view raw, int width);

}  // namespace corvalith::term
