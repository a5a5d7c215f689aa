#include "cells.h"

#include <cstdlib>

#include "style/scan.h"
#include "style/width.h"

namespace corvalith::testing {

namespace {

struct Attrs {
  bool bold = false;
  std::optional<style::Color> fg, bg;
  std::optional<int> fg256, bg256;
  bool any() const { return bold || fg || bg || fg256 || bg256; }
};

std::vector<int> Params(std::string_view seq) {
  std::vector<int> out;
  std::string_view p = seq.substr(2, seq.size() - 3);
  if (p.empty()) return {0};
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    const std::string part(p.substr(start, semi == std::string_view::npos ? p.npos : semi - start));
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
      a.bold = true;
    } else if (v == 22) {
      a.bold = false;
    } else if (v == 39) {
      a.fg.reset();
      a.fg256.reset();
    } else if (v == 49) {
      a.bg.reset();
      a.bg256.reset();
    } else if ((v == 38 || v == 48) && i + 1 < p.size()) {
      const bool bg = v == 48;
      if (p[i + 1] == 2 && i + 4 < p.size()) {
        const style::Color c{static_cast<std::uint8_t>(p[i + 2]),
                             static_cast<std::uint8_t>(p[i + 3]),
                             static_cast<std::uint8_t>(p[i + 4])};
        (bg ? a.bg : a.fg) = c;
        (bg ? a.bg256 : a.fg256).reset();
        i += 4;
      } else if (p[i + 1] == 5 && i + 2 < p.size()) {
        (bg ? a.bg256 : a.fg256) = p[i + 2];
        (bg ? a.bg : a.fg).reset();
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
    style::Scanner scanner(line);
    style::Piece piece;
    while (scanner.Next(piece)) {
      if (piece.kind == style::Piece::Escape) {
        if (style::IsSgr(piece.text)) Apply(a, piece.text);
        continue;
      }
      Cell cell{std::string(piece.text), a.bold, a.fg, a.bg, a.fg256, a.bg256};
      if (piece.width == 0 && !row.cells.empty()) {
        row.cells.back().text.append(piece.text);  // combining mark
        continue;
      }
      row.cells.push_back(cell);
      for (int i = 1; i < piece.width; ++i) {
        Cell filler = cell;
        filler.text.clear();
        row.cells.push_back(filler);
      }
    }
    row.closed = !a.any();
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string RowText(const Row& row, int from, int n) {
  std::string out;
  const int end = n < 0 ? static_cast<int>(row.cells.size()) : from + n;
  for (int i = from; i < end && i < static_cast<int>(row.cells.size()); ++i) {
    out += row.cells[static_cast<std::size_t>(i)].text;
  }
  return out;
}

}  // namespace corvalith::testing
