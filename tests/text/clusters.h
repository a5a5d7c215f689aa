// The grapheme clusters that every cutter and sanitiser of text is checked
// against (text, style, the renderer, the monitor's outside text): each is
// one cluster of several code points that must be kept whole or left out,
// never split. A case puts the cluster between ASCII ("ab" + cluster +
// "cd"); a cut of it at any number of cells or bytes is one of its
// beginnings made of whole pieces.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvalith::testing {

struct ClusterCase {
  std::string_view Name;
  std::string_view Cluster;
  int Width;  // cells
};

inline const std::vector<ClusterCase>& ClusterCases() {
  static const std::vector<ClusterCase> kCases = {
      {"family (ZWJ)", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 2},
      {"combining mark", "e\u0301", 1},
      {"several marks", "a\u0301\u0302\u0303", 1},
      {"flag", "\U0001F1E9\U0001F1EA", 2},
      {"emoji selector", "\u2764\uFE0F", 2},
      {"skin tone", "\U0001F44D\U0001F3FD", 2},
      {"keycap", "#\uFE0F\u20E3", 2},
      {"hangul jamo", "\u1100\u1161\u11A8", 2},
  };
  return kCases;
}

// The pieces of a case's text, each kept whole or left out.
inline std::vector<std::string_view> ClusterPieces(const ClusterCase& c) {
  return {"a", "b", c.Cluster, "c", "d"};
}

// "ab" + the cluster + "cd".
inline std::string AroundCluster(const ClusterCase& c) {
  std::string out;
  for (std::string_view piece : ClusterPieces(c)) out += piece;
  return out;
}

// The longest beginning of AroundCluster(c) of whole pieces with at most
// `cells` cells (when `bytes` is false) or `cells` bytes (when true).
inline std::string CutAroundCluster(const ClusterCase& c, int cells, bool bytes = false) {
  std::string out;
  int used = 0;
  for (std::string_view piece : ClusterPieces(c)) {
    const int size = bytes ? static_cast<int>(piece.size()) : piece == c.Cluster ? c.Width : 1;
    if (used + size > cells) break;
    out += piece;
    used += size;
  }
  return out;
}

// The cells of AroundCluster(c).
inline int AroundClusterWidth(const ClusterCase& c) { return 4 + c.Width; }

// True when `text`, which holds no other character beyond ASCII, holds
// either all of the cluster of `c` or none of its bytes beyond ASCII.
inline bool KeepsClusterWhole(std::string_view text, const ClusterCase& c) {
  if (text.find(c.Cluster) != std::string_view::npos) return true;
  for (char b : c.Cluster) {
    if (static_cast<unsigned char>(b) >= 0x80 && text.find(b) != std::string_view::npos)
      return false;
  }
  return true;
}

}  // namespace corvalith::testing
