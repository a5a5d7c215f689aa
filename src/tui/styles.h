// The theme of the monitor screen: nine named colours and twenty-five named
// styles with which every panel draws. They are built once, during static
// initialisation, and never change; callers that need a size take a copy
// (e.g. SelectedItemStyle.Width(w)). Read-only, so safe on any thread. Do
// not use the styles from another static initialiser: their order across
// files is not fixed.
#pragma once

#include <string>
#include <string_view>

#include "style/color.h"
#include "style/style.h"

namespace corvalith::tui {

inline constexpr style::Color ColorPrimary = style::Color::Hex("#7C3AED");
inline constexpr style::Color ColorSecondary = style::Color::Hex("#6B7280");
inline constexpr style::Color ColorSuccess = style::Color::Hex("#10B981");
inline constexpr style::Color ColorWarning = style::Color::Hex("#F59E0B");
inline constexpr style::Color ColorMuted = style::Color::Hex("#4B5563");
inline constexpr style::Color ColorBorder = style::Color::Hex("#374151");
inline constexpr style::Color ColorHighlight = style::Color::Hex("#1F2937");
inline constexpr style::Color ColorError = style::Color::Hex("#EF4444");
inline constexpr style::Color ColorAsking = style::Color::Hex("#EC4899");

// Panel boxes: rounded border on all edges in ColorBorder.
extern const style::Style LeftPanelStyle;
extern const style::Style RightPanelStyle;

// List rows: the selected one bold on ColorHighlight; others plain.
extern const style::Style SelectedItemStyle;
extern const style::Style NormalItemStyle;

// Tab labels, padded by one cell left and right; the active one bold in
// ColorPrimary with a ColorPrimary rule below it.
extern const style::Style ActiveTabStyle;
extern const style::Style InactiveTabStyle;

// Status glyphs, rendered with no text: their preset glyph in its colour.
extern const style::Style StatusLoadingStyle;  // "◌" ColorSecondary
extern const style::Style StatusRunningStyle;  // "●" ColorSuccess
extern const style::Style StatusReadyStyle;    // "●" ColorWarning
extern const style::Style StatusPausedStyle;   // "⏸" ColorMuted
extern const style::Style StatusDoneStyle;     // "✓" ColorSuccess
// An agent that asks the user to decide, and one whose program ended.
extern const style::Style StatusAskingStyle;  // "◆" ColorAsking
extern const style::Style StatusExitedStyle;  // "■" ColorError

// The glyph of `status` (one of the seven above) as the list draws it.
// Working (running) and waiting (ready) agents share a glyph told apart by
// colour; where colours are off the ready one is kStatusReadyPlainGlyph,
// so that every state keeps a glyph of its own. Every other glyph, and
// every glyph in colour, is the style's own.
inline constexpr std::string_view kStatusReadyPlainGlyph = "◐";
std::string StatusGlyph(const style::Style& status, style::Profile profile);

// Key-hint bar and dialog footers.
extern const style::Style MenuStyle;
extern const style::Style MenuKeyStyle;  // bold, #E5E7EB
extern const style::Style MenuDescStyle;

// The lines changed on a branch: added in ColorSuccess, removed in
// ColorError (the list's rows and the Diff tab).
extern const style::Style LinesAddedStyle;
extern const style::Style LinesRemovedStyle;

// How long a row's agent has been in its state ("4m"), in ColorMuted.
extern const style::Style LiveForStyle;

// The name of the repository an instance of another one belongs to, on its
// row, and the lines that tell of rows above or below a scrolled list:
// ColorMuted.
extern const style::Style RepositoryStyle;
extern const style::Style ListMarkerStyle;

// The mark of a scrolled tab ("↑ 12"), bold in ColorPrimary, and the line
// under the last screen of an agent that exited, in ColorWarning.
extern const style::Style ScrollLabelStyle;
extern const style::Style ExitNoticeStyle;

// Dialog box (rounded ColorPrimary border, padding 1, 2, 1, 2) and titles.
extern const style::Style OverlayStyle;
extern const style::Style OverlayTitleStyle;

}  // namespace corvalith::tui
