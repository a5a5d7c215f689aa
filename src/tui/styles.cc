/*
 * Builds the screen's styles by chaining settings onto an empty Style, and draws the glyph of a
 * status. The status styles carry their glyph as preset text, so StatusGlyph needs only the style
 * and the colour profile.
 */
#include "tui/styles.h"

namespace corvalith::tui {

using style::BorderKind;
using style::Style;

const Style LeftPanelStyle = Style().Border(BorderKind::Rounded).BorderForeground(ColorBorder);
const Style RightPanelStyle = Style().Border(BorderKind::Rounded).BorderForeground(ColorBorder);

const Style SelectedItemStyle = Style().Bold().Background(ColorHighlight);
const Style NormalItemStyle = Style();

// Only the bottom edge is on, which makes the bar two lines high; TabsText takes those two off the
// height left for the text.
const Style ActiveTabStyle = Style()
                                 .Bold()
                                 .Foreground(ColorPrimary)
                                 .Padding(0, 1, 0, 1)
                                 .Border(BorderKind::Normal, false, false, true, false)
                                 .BorderForeground(ColorPrimary);
// Same side padding as the active label, so switching tabs moves nothing: "Diff" takes 6 cells
// either way.
const Style InactiveTabStyle = Style().Foreground(ColorSecondary).Padding(0, 1, 0, 1);

const Style StatusLoadingStyle = Style().Foreground(ColorSecondary).SetString("◌");
const Style StatusRunningStyle = Style().Foreground(ColorSuccess).SetString("●");
const Style StatusReadyStyle = Style().Foreground(ColorWarning).SetString("●");
const Style StatusPausedStyle = Style().Foreground(ColorMuted).SetString("⏸");
const Style StatusDoneStyle = Style().Foreground(ColorSuccess).SetString("✓");
const Style StatusAskingStyle = Style().Foreground(ColorAsking).SetString("◆");
const Style StatusExitedStyle = Style().Foreground(ColorError).SetString("■");
const Style LiveForStyle = Style().Foreground(ColorMuted);

std::string StatusGlyph(const Style& status, style::Profile profile) {
  // Compared by address, not by value: a copy of StatusReadyStyle would get "●" even without
  // colours.
  if (profile == style::Profile::NoColor && &status == &StatusReadyStyle) {
    return std::string(kStatusReadyPlainGlyph);
  }
  return status.Render(profile);
}

const Style MenuStyle = Style().Foreground(ColorSecondary);
const Style MenuKeyStyle = Style().Bold().Foreground(style::Color::Hex("#E5E7EB"));
const Style MenuDescStyle = Style().Foreground(ColorMuted);

const Style LinesAddedStyle = Style().Foreground(ColorSuccess);
const Style LinesRemovedStyle = Style().Foreground(ColorError);

const Style RepositoryStyle = Style().Foreground(ColorMuted);
const Style ListMarkerStyle = Style().Foreground(ColorMuted);

// WithLabel measures the label before styling it, so padding or a border here would push the bar
// past its width.
const Style ScrollLabelStyle = Style().Bold().Foreground(ColorPrimary);
const Style ExitNoticeStyle = Style().Foreground(ColorWarning);

// Border and padding add 6 cells and 4 lines: a 20 x 3 text becomes 26 x 7.
const Style OverlayStyle =
    Style().Padding(1, 2, 1, 2).Border(BorderKind::Rounded).BorderForeground(ColorPrimary);
const Style OverlayTitleStyle = Style().Bold().Foreground(ColorPrimary);

}  // namespace corvalith::tui
