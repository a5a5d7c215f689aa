#include <gtest/gtest.h>

#include "cells.h"
#include "style/width.h"
#include "tui/styles.h"
#include "tui/tabs.h"

namespace corvalith::tui {
namespace {

using style::Profile;
using testing::ParseCells;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

std::vector<std::string> PlainLines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : style::SplitLines(s)) out.push_back(style::StripAnsi(l));
  return out;
}

TEST(DrawTabsTest, Labels) {
  EXPECT_EQ(String(TabPreview), "Preview");
  EXPECT_EQ(String(TabDiff), "Diff");
  EXPECT_EQ(String(TabTerminal), "Terminal");
  EXPECT_EQ(String(static_cast<Tab>(3)), "Unknown");
  EXPECT_EQ(String(static_cast<Tab>(-1)), "Unknown");
}

TEST(DrawTabsTest, NewPanel) {
  auto tabs = NewTabContent();
  EXPECT_EQ(tabs->ActiveTab(), TabPreview);
  EXPECT_EQ(tabs->Width(), 0);
  EXPECT_EQ(tabs->Height(), 0);
  EXPECT_EQ(PlainLines(tabs->View(kTrue)).back(), "Select an instance to preview.");
}

TEST(DrawTabsTest, TabBarRuleUnderTheActiveLabel) {
  struct Case {
    Tab tab;
    int from, count;  // cells of the rule (0-based)
    int labelFrom, labelLen;
  };
  const Case cases[] = {
      {TabPreview, 0, 9, 1, 7},
      {TabDiff, 9, 6, 10, 4},
      {TabTerminal, 15, 10, 16, 8},
  };
  for (const Case& c : cases) {
    TabContent tabs;
    tabs.SetActiveTab(c.tab);
    const auto rows = ParseCells(tabs.renderTabBar(kTrue));
    ASSERT_EQ(rows.size(), 2u);
    ASSERT_EQ(rows[0].cells.size(), 25u);
    ASSERT_EQ(rows[1].cells.size(), 25u);
    EXPECT_EQ(RowText(rows[0]), " Preview  Diff  Terminal ");
    for (int i = 0; i < 25; ++i) {
      const auto& rule = rows[1].cells[i];
      const bool inRule = i >= c.from && i < c.from + c.count;
      EXPECT_EQ(rule.text, inRule ? "─" : " ") << String(c.tab) << " cell " << i;
      if (inRule) {
        EXPECT_EQ(rule.fg, ColorPrimary);
      }
      const auto& label = rows[0].cells[i];
      if (label.text == " ") continue;
      const bool active = i >= c.labelFrom && i < c.labelFrom + c.labelLen;
      EXPECT_EQ(label.fg, active ? ColorPrimary : ColorSecondary) << i;
      EXPECT_EQ(label.bold, active) << i;
    }
  }
}

TEST(DrawTabsTest, NoActiveLabelGivesOneLineAndNoText) {
  TabContent tabs;
  tabs.SetActiveTab(static_cast<Tab>(3));
  tabs.SetPreview("not shown");
  EXPECT_EQ(style::Height(tabs.renderTabBar(kTrue)), 1);
  EXPECT_EQ(PlainLines(tabs.View(kTrue)),
            (std::vector<std::string>{" Preview  Diff  Terminal ", ""}));
}

TEST(DrawTabsTest, PlaceholdersAndTexts) {
  struct Case {
    Tab tab;
    const char* placeholder;
  };
  const Case cases[] = {
      {TabPreview, "Select an instance to preview."},
      {TabDiff, "No diff available."},
      {TabTerminal, "Press Enter to open terminal."},
  };
  for (const Case& c : cases) {
    TabContent tabs;
    tabs.SetActiveTab(c.tab);
    auto lines = PlainLines(tabs.View(kTrue));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.placeholder);
  }
  TabContent tabs;
  tabs.SetPreview("p");
  tabs.SetDiff("d");
  tabs.SetTerminal("t");
  EXPECT_EQ(PlainLines(tabs.View(kTrue))[2], "p");
  tabs.SetActiveTab(TabDiff);
  EXPECT_EQ(PlainLines(tabs.View(kTrue))[2], "d");
  tabs.SetActiveTab(TabTerminal);
  EXPECT_EQ(PlainLines(tabs.View(kTrue))[2], "t");
}

TEST(DrawTabsTest, TextCutAtHeightLessTwo) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += (i > 1 ? "\n" : "") + std::to_string(i);
  struct Case {
    int height;
    int lines;  // of text kept
  };
  const Case cases[] = {{5, 3}, {3, 1}, {12, 10}, {30, 10}, {2, 10}, {0, 10}, {-4, 10}};
  for (const Case& c : cases) {
    TabContent tabs;
    tabs.SetSize(66, c.height);
    tabs.SetPreview(ten);
    const auto lines = PlainLines(tabs.View(kTrue));
    ASSERT_EQ(static_cast<int>(lines.size()), 2 + c.lines) << c.height;
    EXPECT_EQ(lines.back(), std::to_string(c.lines)) << c.height;
  }
}

TEST(DrawTabsTest, TrailingLineFeedCountsAnEmptyLine) {
  TabContent tabs;
  tabs.SetSize(66, 5);
  tabs.SetPreview("a\nb\n");
  EXPECT_EQ(PlainLines(tabs.View(kTrue)).size(), 5u);  // bar, a, b, ""
  tabs.SetPreview("a\nb\nc\n");
  const auto lines = PlainLines(tabs.View(kTrue));
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "c");
}

TEST(DrawTabsTest, DiffWithNoText) {
  TabContent tabs;
  tabs.SetActiveTab(TabDiff);
  tabs.SetSize(66, 25);
  EXPECT_EQ(PlainLines(tabs.View(kTrue)),
            (std::vector<std::string>{" Preview  Diff  Terminal ", "         ──────          ",
                                      "No diff available."}));
}

}  // namespace
}  // namespace corvalith::tui
