// The key-hint bar on the bottom line of the screen: the main keys as "key
// desc" separated by " │ ", filled to the terminal width and wrapped at word
// boundaries when the terminal is narrower; or, in their place, a one-line
// message.
#include <array>
#include <vector>

#include "style/width.h"
#include "tui/keys.h"
#include "tui/outside_text.h"
#include "tui/styles.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// The main hints at `width` under `profile`. They are the same on every
// frame of a width, so each profile's bar is kept for the last width it
// was drawn at (on each thread, as views may be drawn on any).
std::string MainHintBar(int width, style::Profile profile) {
  struct Kept {
    int Width = 0;
    bool Made = false;
    std::string Bar;
  };
  thread_local std::array<Kept, style::kProfileCount> kept;
  const auto index = static_cast<std::size_t>(profile);
  if (index >= kept.size()) return RenderHints(MainHints(), width, profile);
  Kept& bar = kept[index];
  if (!bar.Made || bar.Width != width) {
    bar.Bar = RenderHints(MainHints(), width, profile);
    bar.Width = width;
    bar.Made = true;
  }
  return bar.Bar;
}

// What the bar shows for the state, drawn with `profile`.
std::string HintBar(const State& state, int width, style::Profile profile) {
  if (!state.Message.Text.empty()) {
    return RenderMessage(state.Message.Text, state.Message.Kind, width, profile);
  }
  return MainHintBar(width, profile);
}

}  // namespace

std::span<const Hint> MainHints() {
  static const std::vector<Hint> kHints = [] {
    std::vector<Hint> out;
    for (const KeyBinding& binding : MainKeys()) {
      if (!binding.Hint.empty()) out.push_back({binding.HintKey, binding.Hint});
    }
    return out;
  }();
  return kHints;
}

std::string RenderHints(std::span<const Hint> hints, int width, style::Profile profile) {
  std::string text;
  for (std::size_t i = 0; i < hints.size(); ++i) {
    if (i > 0) text += " │ ";
    text += MenuKeyStyle.Render(hints[i].Key, profile);
    text += ' ';
    text += MenuDescStyle.Render(hints[i].Desc, profile);
  }
  return MenuStyle.Width(width).Render(text, profile);
}

std::string RenderMessage(std::string_view text, MessageKind kind, int width,
                          style::Profile profile) {
  // Messages carry git's and tmux's words: nothing of them may drive the
  // terminal, and only what fits is read.
  const std::string_view line = text.substr(0, text.find('\n'));
  const style::Color colour = kind == MessageKind::Error     ? ColorWarning
                              : kind == MessageKind::Success ? ColorSuccess
                                                             : ColorSecondary;
  const std::string plain =
      width > 0 ? PlainLine(line, static_cast<std::size_t>(width)) : PlainLine(line);
  const std::string cut = width > 0 ? style::Truncate(plain, width - 1) : plain;
  return style::Style().Bold(true).Foreground(colour).Width(width).Render(" " + cut, profile);
}

std::string DrawHints(const State& state, int width) {
  return HintBar(state, width, state.Profile);
}

int HintLines(const State& state) {
  return style::Height(HintBar(state, state.Width, style::Profile::NoColor));
}

}  // namespace corvalith::tui
