/*
 * Turns styled terminal text into a grid that tests can index by column. ParseCells splits the
 * text into lines and scans each one into pieces: an SGR escape goes through Params and Apply to
 * update a running Attrs, and other escapes are dropped. Printable pieces are stamped with the
 * Attrs in force at that moment, so an escape affects only the cells after it. RowText reads plain
 * text back out of a parsed row.
 */
#include "cells.h"

#include <cstdlib>

#include "style/width.h"
#include "text/scan.h"
#include "text/sgr.h"

namespace corvalith::testing {

namespace {

struct Attrs {
  bool Bold = false;
  // Apply keeps at most one of the 24-bit and 256-colour forms set per layer, since setting either
  // clears the other.
  std::optional<style::Color> Fg, Bg;
  std::optional<int> Fg256, Bg256;
  bool Any() const { return Bold || Fg || Bg || Fg256 || Bg256; }
};

std::vector<int> Params(std::string_view seq) {
  std::vector<int> out;
  // Drops the two-byte introducer and the final byte, so seq must be a complete sequence.
  std::string_view p = seq.substr(2, seq.size() - 3);
  // A sequence with no parameters means reset, the same as 0.
  if (p.empty()) return {0};
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    const std::string part(p.substr(start, semi == std::string_view::npos ? p.npos : semi - start));
    // An empty field counts as 0, so "1;;22" gives {1, 0, 22}.
    out.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

void Apply(Attrs& a, std::string_view seq) {
  const std::vector<int> p = Params(seq);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int v = p[i];
    if (v == 0) {
      a = Attrs{};
    } else if (v == 1) {
      a.Bold = true;
    } else if (v == 22) {
      a.Bold = false;
    } else if (v == 39) {
      a.Fg.reset();
      a.Fg256.reset();
    } else if (v == 49) {
      a.Bg.reset();
      a.Bg256.reset();
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      const bool bg = v == 48;
      if (p[i + 1] == 2 && i + 4 < p.size()) {
        const style::Color c{static_cast<std::uint8_t>(p[i + 2]),
                             static_cast<std::uint8_t>(p[i + 3]),
                             static_cast<std::uint8_t>(p[i + 4])};
        (bg ? a.Bg : a.Fg) = c;
        (bg ? a.Bg256 : a.Fg256).reset();
        i += 4;
      } else if (p[i + 1] == 5 && i + 2 < p.size()) {
        (bg ? a.Bg256 : a.Fg256) = p[i + 2];
        (bg ? a.Bg : a.Fg).reset();
        // Steps over the colour's operands; otherwise 38;5;1 would set colour 1 and then also read
        // the 1 as bold.
        i += 2;
      }
    }
  }
}

}  // namespace

std::vector<Row> ParseCells(std::string_view rendered) {
  std::vector<Row> rows;
  for (std::string_view line : style::SplitLines(rendered)) {
    Row row;
    Attrs a;
    text::Scanner scanner(line);
    text::Piece piece;
    while (scanner.Next(piece)) {
      if (piece.Kind == text::PieceKind::Escape) {
        if (text::IsSgr(piece.Text)) Apply(a, piece.Text);
        continue;
      }
      Cell cell{std::string(piece.Text), a.Bold, a.Fg, a.Bg, a.Fg256, a.Bg256};
      if (piece.Width == 0 && !row.Cells.empty()) {
        row.Cells.back().Text.append(piece.Text);  // combining mark
        continue;
      }
      row.Cells.push_back(cell);
      // A piece of width 2 adds one empty filler with the same attributes, keeping later indexes
      // aligned with columns.
      for (int i = 1; i < piece.Width; ++i) {
        Cell filler = cell;
        filler.Text.clear();
        row.Cells.push_back(filler);
      }
    }
    row.Closed = !a.Any();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string RowText(const Row& row, int from, int n) {
  std::string out;
  // A negative n reads to the end of the row, and a range past the end is cut short.
  const int end = n < 0 ? static_cast<int>(row.Cells.size()) : from + n;
  for (int i = from; i < end && i < static_cast<int>(row.Cells.size()); ++i) {
    out += row.Cells[static_cast<std::size_t>(i)].Text;
  }
  return out;
}

}  // namespace corvalith::testing
