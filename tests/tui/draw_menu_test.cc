#include <gtest/gtest.h>

#include "cells.h"
#include "style/width.h"
#include "tui/menu.h"
#include "tui/styles.h"

namespace corvalith::tui {
namespace {

using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;
constexpr std::string_view kHints =
    "n new │ D kill │ Enter open │ p push │ c checkout │ tab switch tab │ ? help │ q quit";

std::vector<std::string> PlainLines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : style::SplitLines(s)) out.push_back(style::StripAnsi(l));
  return out;
}

TEST(DrawMenuTest, DefaultMenuHasEightHints) {
  const auto items = DefaultMenu();
  ASSERT_EQ(items.size(), 8u);
  const char* keys[] = {"n", "D", "Enter", "p", "c", "tab", "?", "q"};
  const char* descs[] = {"new", "kill", "open", "push", "checkout", "switch tab", "help", "quit"};
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(items[i].Key, keys[i]);
    EXPECT_EQ(items[i].Desc, descs[i]);
  }
  auto bar = NewBottomMenu();
  EXPECT_EQ(bar->Width(), 0);
  EXPECT_EQ(bar->Items().size(), 8u);
  EXPECT_EQ(style::Width(kHints), 84);
}

TEST(DrawMenuTest, WidthsAndWrapping) {
  struct Case {
    int width;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {100, {std::string(kHints) + std::string(16, ' ')}},
      {84, {std::string(kHints)}},
      {83,
       {"n new │ D kill │ Enter open │ p push │ c checkout │ tab switch tab │ ? help │ q    ",
        "quit" + std::string(79, ' ')}},
      {0, {std::string(kHints)}},
  };
  for (const Case& c : cases) {
    BottomMenu bar;
    bar.SetWidth(c.width);
    const std::string out = bar.View(kTrue);
    EXPECT_EQ(PlainLines(out), c.lines) << c.width;
    for (const auto& row : ParseCells(out)) EXPECT_TRUE(row.closed);
  }
}

TEST(DrawMenuTest, NarrowBarWrapsAtWordBoundaries) {
  BottomMenu bar;
  bar.SetWidth(60);
  const auto lines = PlainLines(bar.View(kTrue));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "n new │ D kill │ Enter open │ p push │ c checkout │ tab     ");
  EXPECT_EQ(lines[1], "switch tab │ ? help │ q quit" + std::string(32, ' '));
}

TEST(DrawMenuTest, ColoursOfKeysDescriptionsAndSeparators) {
  const auto rows = ParseCells(RenderMenu(DefaultMenu(), 100, kTrue));
  ASSERT_EQ(rows.size(), 1u);
  const auto& cells = rows[0].cells;
  ASSERT_EQ(cells.size(), 100u);
  // "n new │ D kill ..."
  EXPECT_EQ(cells[0].text, "n");
  EXPECT_TRUE(cells[0].bold);
  EXPECT_EQ(cells[0].fg, style::Color::Hex("#E5E7EB"));
  EXPECT_EQ(cells[1].fg, ColorSecondary);  // space after the key
  EXPECT_FALSE(cells[1].bold);
  EXPECT_EQ(cells[2].fg, ColorMuted);  // "new"
  EXPECT_FALSE(cells[2].bold);
  EXPECT_EQ(cells[6].text, "│");
  EXPECT_EQ(cells[6].fg, ColorSecondary);
  EXPECT_EQ(cells[8].text, "D");
  EXPECT_TRUE(cells[8].bold);
}

TEST(DrawMenuTest, RenderMenuEdgeCases) {
  EXPECT_EQ(style::StripAnsi(RenderMenu({}, 30, kTrue)), std::string(30, ' '));
  EXPECT_EQ(style::StripAnsi(RenderMenu({{"x", "do it"}}, 0, kTrue)), "x do it");
  EXPECT_EQ(style::StripAnsi(RenderMenu({{"x", "do"}, {"y", "undo"}}, 0, kTrue)), "x do │ y undo");
}

TEST(DrawMenuTest, JoinMenuParts) {
  EXPECT_EQ(joinMenuParts({}, " │ "), "");
  EXPECT_EQ(joinMenuParts({"a"}, " │ "), "a");
  EXPECT_EQ(joinMenuParts({"a", "b", "c"}, ", "), "a, b, c");
}

}  // namespace
}  // namespace corvalith::tui
