// The renderer's cells and the names it gives them. A cell is one number
// (CellCode) of its grapheme cluster, width and attributes; clusters and
// attribute sets (text::Pen) are numbered as they are first seen, and the
// SGR sequence from one attribute set to another is made once. Not
// thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/sgr.h"

namespace corvalith::term {

// A cell as one number: its grapheme cluster (a printable ASCII byte
// itself, any other cluster kFirstCluster + its number), its width (0 for
// the right half of a wide cluster) and its attributes (by number; 0 is
// plain). Two cells look the same exactly when their numbers are equal.
using CellCode = std::uint64_t;
inline constexpr int kWidthShift = 32;
inline constexpr int kPenShift = 34;
inline constexpr std::uint32_t kFirstCluster = 128;

constexpr CellCode MakeCell(std::uint32_t cluster, std::uint32_t width, std::uint32_t pen) {
  return cluster | (static_cast<std::uint64_t>(width) << kWidthShift) |
         (static_cast<std::uint64_t>(pen) << kPenShift);
}
constexpr std::uint32_t WidthOf(CellCode c) {
  return static_cast<std::uint32_t>(c >> kWidthShift) & 3;
}
constexpr std::uint32_t PenOf(CellCode c) { return static_cast<std::uint32_t>(c >> kPenShift); }

inline constexpr CellCode kBlank = MakeCell(' ', 1, 0);

// A 64-bit mixing function (murmur3's finaliser).
constexpr std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  return x ^ (x >> 33);
}

// An SGR sequence, then kBlock zeros, for ByteBuffer::PutPadded.
struct PenSequence {
  std::string Padded;
  std::size_t Size = 0;

  explicit PenSequence(const std::string& seq);
};

// The numbers of the clusters and attribute sets seen so far, and the SGR
// sequences between attribute sets.
class CellNames {
 public:
  CellNames();

  // True once so many have been numbered that all should be forgotten (and
  // the screen repainted), so that a stream of ever new colours cannot
  // grow them without end.
  bool Full() const;

  // The number of cluster `text`.
  std::uint32_t Cluster(std::string_view text) {
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < kFirstCluster)
      return static_cast<unsigned char>(text[0]);
    if (lastCluster_ != 0 && clusters_[lastCluster_ - kFirstCluster] == text) return lastCluster_;
    return NewCluster(text);
  }
  // The number of the box-drawing character `text` (its three bytes).
  std::uint32_t Box(std::string_view text) {
    const std::size_t at = (static_cast<unsigned char>(text[1]) - 0x94u) << 6 |
                           (static_cast<unsigned char>(text[2]) - 0x80u);
    if (boxClusters_[at] == 0) boxClusters_[at] = Cluster(text);
    return boxClusters_[at];
  }

  // The pen that the whole SGR sequence `seq` makes of pen `from`, in `to`;
  // false when text::ApplySgr does not know its parameters.
  bool Sgr(std::uint32_t from, std::string_view seq, std::uint32_t& to);

  // The SGR sequence from pen `from` to pen `to`.
  const PenSequence& Change(std::uint32_t from, std::uint32_t to) {
    if (from < kTablePens && to < kTablePens) {
      const PenSequence*& known = changeTable_[from * kTablePens + to];
      if (known == nullptr) known = &NewChange(from, to);
      return *known;
    }
    return NewChange(from, to);
  }

 private:
  struct StringHash {
    using is_transparent = void;  // NOLINT(readability-identifier-naming): the standard's name
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  struct PenHash {
    std::size_t operator()(const text::Pen& pen) const;
  };
  // A recently read SGR sequence: the pen it led to from a pen. A line's
  // few sequences recur on every line like it. A sequence is known by its
  // length and its first and last bytes (eight of each, four for one
  // shorter than eight), which are all of it up to sixteen bytes; a longer
  // one is compared in full.
  struct SgrMemo {
    std::uint32_t From = std::numeric_limits<std::uint32_t>::max();  // none yet
    std::uint32_t To = 0;
    std::size_t Size = 0;
    std::uint64_t Head = 0, Tail = 0;
    std::string Seq;  // only when longer than sixteen bytes
  };
  static constexpr int kMemoBits = 6;
  static constexpr std::size_t kMemoSlots = std::size_t{1} << kMemoBits;
  // The changes between the first kTablePens pens are also found by index.
  static constexpr std::uint32_t kTablePens = 32;

  std::uint32_t NewCluster(std::string_view text);
  std::uint32_t Number(const text::Pen& pen);
  bool NewSgr(std::uint32_t from, std::string_view seq, SgrMemo& memo, std::uint64_t head,
              std::uint64_t tail, std::uint32_t& to);
  const PenSequence& NewChange(std::uint32_t from, std::uint32_t to);

  std::vector<std::string> clusters_;  // cluster kFirstCluster + i
  std::unordered_map<std::string, std::uint32_t, StringHash, std::equal_to<>> clusterNumbers_;
  // The cluster numbered last (runs of one character are common); 0
  // before any.
  std::uint32_t lastCluster_ = 0;
  // The numbers of the box-drawing characters (U+2500..U+257F), the bulk of
  // every border; 0 until seen.
  std::array<std::uint32_t, 128> boxClusters_{};
  std::vector<text::Pen> pens_;  // pen 0 is plain
  std::unordered_map<text::Pen, std::uint32_t, PenHash> penNumbers_;
  // The SGR sequence from one pen to another, by their numbers.
  std::unordered_map<std::uint64_t, PenSequence> changes_;
  std::array<SgrMemo, kMemoSlots> sgrMemos_;
  // Pointing into changes_ (whose entries stay where they are); null until
  // asked for.
  std::vector<const PenSequence*> changeTable_;
};

}  // namespace corvalith::term
