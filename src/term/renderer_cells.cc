/*
 * Turns clusters and pens into small numbers, so that cells can be compared as integers, and turns
 * pairs of pen numbers into the SGR bytes that lead from one to the other. Reading a line calls
 * Sgr with the pen in force and gets the next pen's number; drawing later passes such numbers to
 * Change, which falls back on NewChange. Numbers index vectors that only grow, so they hold until
 * the whole object is replaced.
 */
#include "term/renderer_cells.h"

#include <cstring>

#include "term/renderer_bytes.h"

namespace corvalith::term {

namespace {

// Numbered clusters, attribute sets and changes between them are all
// forgotten once this many of one have been seen.
constexpr std::size_t kMaxNamed = 1 << 16;

std::size_t Slot(std::uint64_t hash, int bits) {
  // The product's top bits depend on all of the hash; 6 bits give a slot from 0 to 63.
  return (hash * 0x9e3779b97f4a7c15ULL) >> (64 - bits);
}

}  // namespace

PenSequence::PenSequence(const std::string& seq) : Padded(seq), Size(seq.size()) {
  Padded.append(kBlock, '\0');
}

std::size_t CellNames::PenHash::operator()(const text::Pen& pen) const {
  // The hash reads a pen as exactly two words, so a pen of another size must stop the build.
  static_assert(sizeof(text::Pen) == 2 * sizeof(std::uint64_t));
  std::uint64_t words[2];
  std::memcpy(words, &pen, sizeof(text::Pen));
  return Mix(words[0] ^ Mix(words[1]));
}

CellNames::CellNames()
    : pens_{text::Pen{}},
      penNumbers_{{text::Pen{}, 0}},
      changeTable_(kTablePens * kTablePens, nullptr) {}

bool CellNames::Full() const {
  return clusters_.size() > kMaxNamed || pens_.size() > kMaxNamed || changes_.size() > kMaxNamed;
}

std::uint32_t CellNames::NewCluster(std::string_view text) {
  if (auto it = clusterNumbers_.find(text); it != clusterNumbers_.end()) {
    lastCluster_ = it->second;
    return lastCluster_;
  }
  // Taken before the append: the first cluster gets 128 and sits at index 0.
  const auto number = static_cast<std::uint32_t>(kFirstCluster + clusters_.size());
  clusters_.emplace_back(text);
  clusterNumbers_.emplace(clusters_.back(), number);
  lastCluster_ = number;
  return number;
}

std::uint32_t CellNames::Number(const text::Pen& pen) {
  auto [it, added] = penNumbers_.try_emplace(pen, static_cast<std::uint32_t>(pens_.size()));
  if (added) pens_.push_back(pen);
  return it->second;
}

bool CellNames::Sgr(std::uint32_t from, std::string_view seq, std::uint32_t& to) {
  std::uint64_t head = 0, tail = 0;
  const std::size_t n = seq.size();  // at least 3: ESC [ m
  if (n >= 8) {
    std::memcpy(&head, seq.data(), sizeof head);
    std::memcpy(&tail, seq.data() + n - sizeof tail, sizeof tail);
  } else if (n >= 4) {
    // The two halves may overlap: the seven bytes of ESC[1;31m share the semicolon.
    std::uint32_t first = 0, last = 0;
    std::memcpy(&first, seq.data(), sizeof first);
    std::memcpy(&last, seq.data() + n - sizeof last, sizeof last);
    head = first | static_cast<std::uint64_t>(last) << 32;
  } else {
    head = static_cast<unsigned char>(seq[0]) | static_cast<unsigned char>(seq[1]) << 8 |
           static_cast<std::uint64_t>(static_cast<unsigned char>(seq[n - 1])) << 16;
  }
  SgrMemo& memo = sgrMemos_[Slot(
      head ^ (tail * 0xc2b2ae3d27d4eb4fULL) ^ (static_cast<std::uint64_t>(from) << 40) ^ seq.size(),
      kMemoBits)];
  if (memo.From == from && memo.Size == seq.size() && memo.Head == head && memo.Tail == tail &&
      (seq.size() <= 2 * sizeof head || memo.Seq == seq)) {
    to = memo.To;
    return true;
  }
  return NewSgr(from, seq, memo, head, tail, to);
}

bool CellNames::NewSgr(std::uint32_t from, std::string_view seq, SgrMemo& memo, std::uint64_t head,
                       std::uint64_t tail, std::uint32_t& to) {
  text::Pen pen = pens_[from];
  // Drops ESC [ and the final m, leaving "1" of ESC[1m. On failure the memo keeps its earlier
  // entry.
  if (!text::ApplySgr(pen, seq.substr(2, seq.size() - 3))) return false;
  to = Number(pen);
  memo.From = from;
  memo.To = to;
  memo.Size = seq.size();
  memo.Head = head;
  memo.Tail = tail;
  if (seq.size() > 2 * sizeof head) {
    memo.Seq.assign(seq);
  } else {
    memo.Seq.clear();
  }
  return true;
}

const PenSequence& CellNames::NewChange(std::uint32_t from, std::uint32_t to) {
  // Direction matters: 1 to 2 and 2 to 1 are separate entries.
  const std::uint64_t key = (static_cast<std::uint64_t>(from) << 32) | to;
  auto it = changes_.find(key);
  if (it == changes_.end()) {
    it = changes_.emplace(key, PenSequence(text::SgrChange(pens_[from], pens_[to]))).first;
  }
  return it->second;
}

}  // namespace corvalith::term
