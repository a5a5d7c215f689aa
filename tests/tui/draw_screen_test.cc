// Golden screens of the composed monitor view. The plain text of each
// screen is kept in golden/NAME.txt; run with CORVALITH_UPDATE_GOLDEN=1 to
// rewrite them after a deliberate change (and review the diff).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cells.h"
#include "style/width.h"
#include "tui/layout.h"
#include "tui/styles.h"

namespace corvalith::tui {
namespace {

using session::InstancePtr;
using style::Profile;
using testing::ParseCells;
using testing::Row;
using testing::RowText;

constexpr Profile kTrue = Profile::TrueColor;

InstancePtr Make(std::string title, session::Status status, std::int64_t done = 0,
                 std::int64_t total = 0) {
  auto inst = std::make_shared<session::Instance>();
  inst->Title = std::move(title);
  inst->Status = status;
  inst->TasksDone = done;
  inst->TasksTotal = total;
  return inst;
}

std::vector<InstancePtr> Three() {
  return {Make("auth", session::StatusRunning, 3, 7), Make("日本語 api 🚀", session::StatusReady),
          Make("db-migration", session::StatusLoading, 0, 5)};
}

std::vector<InstancePtr> Forty() {
  std::vector<InstancePtr> v;
  for (int i = 0; i < 40; ++i) {
    v.push_back(Make("agent-" + std::to_string(i + 1), static_cast<session::Status>(i % 5)));
  }
  return v;
}

// The four panels of the application, sized for one terminal.
struct Screen {
  std::shared_ptr<InstanceList> list = NewInstanceList();
  std::shared_ptr<TabContent> tabs = NewTabContent();
  std::shared_ptr<BottomMenu> menu = NewBottomMenu();
  std::shared_ptr<Overlay> overlay = NewOverlay();
  int width, height;

  Screen(int w, int h, std::vector<InstancePtr> instances = {}, int selected = 0)
      : width(w), height(h) {
    list->SetInstances(std::move(instances));
    list->SetSelected(selected);
    ApplyLayout(w, h, *list, *tabs, *menu, *overlay);
  }
  std::string View(Profile profile = kTrue, bool quitting = false) const {
    return ComposeView(width, height, quitting, *list, *tabs, *menu, *overlay, profile);
  }
};

std::string Plain(const std::string& view) {
  std::string out;
  for (std::string_view line : style::SplitLines(view)) {
    out += style::StripAnsi(line);
    out += '\n';
  }
  return out;
}

void ExpectGolden(const std::string& name, const std::string& view) {
  const std::string path = std::string(CORVALITH_GOLDEN_DIR) + "/" + name + ".txt";
  const std::string got = Plain(view);
  if (const char* update = std::getenv("CORVALITH_UPDATE_GOLDEN"); update && *update) {
    std::ofstream(path, std::ios::binary) << got;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str()) << "screen differs from " << path;
}

// Exactly width x height, and no attribute left open at the end of a line.
void ExpectFills(const std::string& view, int width, int height) {
  const auto lines = style::SplitLines(view);
  ASSERT_EQ(static_cast<int>(lines.size()), height);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(style::Width(lines[i]), width) << "line " << i;
  }
  for (const Row& row : ParseCells(view)) EXPECT_TRUE(row.closed);
}

TEST(DrawScreenTest, LeftWidth) {
  const std::pair<int, int> cases[] = {{0, 25},   {60, 25},  {80, 25},  {84, 25},
                                       {86, 25},  {87, 26},  {100, 30}, {101, 30},
                                       {120, 36}, {121, 36}, {200, 60}};
  for (auto [width, want] : cases) EXPECT_EQ(LeftWidth(width), want) << width;
}

TEST(DrawScreenTest, ApplyLayoutSizes) {
  Screen s(100, 30);
  EXPECT_EQ(s.list->Width(), 28);
  EXPECT_EQ(s.list->Height(), 25);
  EXPECT_EQ(s.tabs->Width(), 66);
  EXPECT_EQ(s.tabs->Height(), 25);
  EXPECT_EQ(s.menu->Width(), 100);
  EXPECT_EQ(s.overlay->Width, 100);
  EXPECT_EQ(s.overlay->Height, 30);

  Screen wide(200, 50);
  EXPECT_EQ(wide.list->Width(), 58);
  EXPECT_EQ(wide.tabs->Width(), 136);

  Screen narrow(60, 20);  // the hint bar takes two lines; the texts still fit
  EXPECT_EQ(narrow.list->Width(), 23);
  EXPECT_EQ(narrow.list->Height(), 15);
  EXPECT_EQ(narrow.tabs->Width(), 31);
}

TEST(DrawScreenTest, QuittingAndInitializing) {
  Screen s(100, 30, Three());
  EXPECT_EQ(s.View(kTrue, true), "");
  Screen none(0, 0);
  EXPECT_EQ(none.View(), "Initializing...");
  Screen noHeight(100, 0);
  EXPECT_EQ(noHeight.View(), "Initializing...");
  Screen noWidth(0, 30);
  EXPECT_EQ(noWidth.View(), "Initializing...");
}

TEST(DrawScreenTest, Empty100x30) {
  Screen s(100, 30);
  const std::string view = s.View();
  ExpectGolden("empty_100x30", view);
  ExpectFills(view, 100, 30);
  const auto rows = ParseCells(view);
  EXPECT_EQ(rows[0].cells[0].fg, ColorBorder);
  EXPECT_EQ(rows[0].cells[32].fg, ColorBorder);  // right box starts at leftWidth + 2
  EXPECT_EQ(rows[0].cells[32].text, "╭");
  EXPECT_EQ(rows[28].cells[99].text, "╯");
  EXPECT_EQ(rows[1].cells[1].fg, ColorMuted);     // placeholder
  EXPECT_EQ(rows[1].cells[34].fg, ColorPrimary);  // "Preview", the active tab
  EXPECT_TRUE(rows[1].cells[34].bold);
  EXPECT_EQ(rows[2].cells[33].fg, ColorPrimary);                  // its rule
  EXPECT_EQ(rows[29].cells[0].fg, style::Color::Hex("#E5E7EB"));  // "n" of the hint bar
}

TEST(DrawScreenTest, ThreeInstancesOneSelected100x30) {
  Screen s(100, 30, Three(), 1);
  const std::string view = s.View();
  ExpectGolden("three_100x30", view);
  ExpectFills(view, 100, 30);
  const auto rows = ParseCells(view);
  // Row i of the list on screen line i + 1; the selected one highlighted
  // across the 28 cells of the row, inside the 30-cell interior.
  for (int c = 1; c <= 28; ++c) EXPECT_EQ(rows[2].cells[c].bg, ColorHighlight) << c;
  EXPECT_FALSE(rows[2].cells[29].bg.has_value());
  EXPECT_FALSE(rows[1].cells[5].bg.has_value());
  EXPECT_EQ(rows[1].cells[4].fg, ColorSuccess);  // ● of "auth"
  EXPECT_EQ(rows[2].cells[4].fg, ColorWarning);  // ● of the selected row
  EXPECT_EQ(rows[3].cells[4].fg, ColorSecondary);
  EXPECT_EQ(s.list->IndexAtRow(1 - 1), 0);
  EXPECT_EQ(s.list->IndexAtRow(3 - 1), 2);
}

TEST(DrawScreenTest, FortyInstancesScrollToTheSelection) {
  Screen s(100, 30, Forty(), 0);
  s.list->SetSelected(33);
  const std::string view = s.View();
  ExpectGolden("forty_100x30", view);
  ExpectFills(view, 100, 30);
  EXPECT_EQ(s.list->FirstVisible(), 9);  // 25 rows: 10 to 34
  const auto rows = ParseCells(view);
  EXPECT_TRUE(RowText(rows[1], 1, 10).starts_with(" 10 "));
  EXPECT_EQ(rows[25].cells[1].bg, ColorHighlight);  // 34th instance on the last row
  EXPECT_EQ(s.list->IndexAtRow(25 - 1), 33);
  EXPECT_EQ(RowText(rows[26], 1, 30), std::string(30, ' '));  // two blank interior lines
  EXPECT_EQ(RowText(rows[27], 1, 30), std::string(30, ' '));
}

TEST(DrawScreenTest, Dialogs100x30) {
  struct Case {
    const char* golden;
    OverlayType type;
    const char* title;
    const char* message;
    const char* input;
  };
  const Case cases[] = {
      {"text_input_100x30", OverlayTextInput, "New Instance", "Enter instance name:", "feature-x"},
      {"confirm_100x30", OverlayConfirmation, "Kill Instance", "Kill 'auth'?", ""},
      {"help_100x30", OverlayHelp, "", "", ""},
  };
  for (const Case& c : cases) {
    Screen s(100, 30, Three(), 0);
    s.overlay->Show(c.type, c.title, c.message);
    s.overlay->InputValue = c.input;
    const std::string view = s.View();
    ExpectGolden(c.golden, view);
    ExpectFills(view, 100, 30);
    EXPECT_EQ(style::StripAnsi(view).find("n new"), std::string::npos);  // no hint bar
  }
}

TEST(DrawScreenTest, HelpTallerThanTheTerminalIsNotCut) {
  Screen s(100, 20);
  s.overlay->Show(OverlayHelp, "", "");
  const std::string view = s.View();
  EXPECT_EQ(style::Height(view), 25);
  EXPECT_TRUE(style::StripAnsi(std::string(style::SplitLines(view).back())).find("╰") !=
              std::string::npos);
}

TEST(DrawScreenTest, NarrowTerminalWrapsTheHintBarAndKeepsTheHeight) {
  struct Case {
    const char* golden;
    int width, height;
  };
  const Case cases[] = {{"three_60x20", 60, 20}, {"three_83x30", 83, 30}};
  for (const Case& c : cases) {
    Screen s(c.width, c.height, Three(), 2);
    const std::string view = s.View();
    ExpectGolden(c.golden, view);
    ExpectFills(view, c.width, c.height);
    const auto lines = style::SplitLines(view);
    EXPECT_TRUE(style::StripAnsi(lines[0]).starts_with("╭"));  // the top border stays
    EXPECT_TRUE(style::StripAnsi(lines[c.height - 3]).starts_with("╰"));
  }
}

TEST(DrawScreenTest, VeryNarrowTerminalKeepsTheHeightAndTheSelection) {
  Screen s(26, 24, Forty(), 39);
  const std::string view = s.View();
  EXPECT_EQ(style::Height(view), 24);
  EXPECT_NE(style::StripAnsi(view).find("40 ✓ agent-40"), std::string::npos);
}

TEST(DrawScreenTest, LongTabTextIsCutAndTheBoxDoesNotGrow) {
  Screen s(100, 30);
  std::string text;
  for (int i = 1; i <= 40; ++i) text += "line " + std::to_string(i) + "\n";
  s.tabs->SetPreview(text);
  std::string view = s.View();
  ExpectFills(view, 100, 30);
  const std::string plain = style::StripAnsi(view);
  EXPECT_NE(plain.find("line 23 "), std::string::npos);
  EXPECT_EQ(plain.find("line 24"), std::string::npos);

  // Lines wider than the box wrap inside it; what no longer fits is cut.
  s.tabs->SetPreview(std::string(66 * 30, 'w'));
  view = s.View();
  ExpectFills(view, 100, 30);
}

TEST(DrawScreenTest, TitlesWithWideCharactersKeepEdgesAligned) {
  Screen s(100, 30,
           {Make("日本語のタイトル", session::StatusRunning),
            Make("🚀 launch 🎉", session::StatusDone), Make("cafe\u0301 ☕", session::StatusPaused),
            Make("很长很长很长很长很长很长很长的标题", session::StatusReady)},
           3);
  ExpectFills(s.View(), 100, 30);
  const auto rows = ParseCells(s.View());
  for (int r = 0; r < 29; ++r) {
    EXPECT_EQ(rows[r].cells[31].text, r == 0 ? "╮" : (r == 28 ? "╯" : "│")) << r;
  }
}

TEST(DrawScreenTest, ProfilesChangeOnlyTheColours) {
  Screen s(100, 30, Three(), 1);
  const std::string truecolor = s.View(kTrue);
  const std::string ansi = s.View(Profile::ANSI256);
  const std::string none = s.View(Profile::NoColor);
  EXPECT_EQ(Plain(ansi), Plain(truecolor));
  EXPECT_EQ(Plain(none), Plain(truecolor));
  EXPECT_NE(ansi.find("38;5;"), std::string::npos);
  EXPECT_EQ(ansi.find("38;2;"), std::string::npos);
  EXPECT_EQ(none.find("38;"), std::string::npos);
  EXPECT_EQ(none.find("48;"), std::string::npos);
  EXPECT_NE(none.find("\x1b[1m"), std::string::npos);  // bold stays
}

}  // namespace
}  // namespace corvalith::tui
