// Test helper: interprets rendered text the way a terminal would, as rows
// of cells with the SGR attributes in force (bold, 24-bit or 256-colour
// foreground and background). Lets drawing tests ask "what colour is the
// cell at row r, column c" without matching escape bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "style/color.h"

namespace corvalith::testing {

struct Cell {
  std::string Text;  // the grapheme; "" for the second column of a wide one
  bool Bold = false;
  std::optional<style::Color> Fg;
  std::optional<style::Color> Bg;
  std::optional<int> Fg256;
  std::optional<int> Bg256;
};

struct Row {
  std::vector<Cell> Cells;  // one per column
  bool Closed = true;       // no attribute left in force at the end of the line
};

// The rows of `rendered` (lines split at "\n"). Attributes do not carry from
// one line to the next, so an unclosed line shows up as closed == false.
std::vector<Row> ParseCells(std::string_view rendered);

// The cell text of row `r` from column `from`, `n` columns long (wide
// graphemes as themselves).
std::string RowText(const Row& row, int from = 0, int n = -1);

}  // namespace corvalith::testing
