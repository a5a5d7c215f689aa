// Desktop notifications written by the terminal program: the escape
// sequences that ask the terminal the user sees to show one, and which of
// them that terminal understands. A terminal that knows none of them
// ignores the sequence, so sending one is always safe. Inside tmux the
// sequence reaches the outer terminal only through tmux's passthrough
// (ESC P tmux; ... ESC \, with the pane option allow-passthrough on).
// Pure functions, thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvalith::term {

enum class NotifyProtocol {
  None,    // no notifications
  Osc9,    // ESC ] 9 ; TEXT BEL: iTerm2, WezTerm, Ghostty and others
  Osc777,  // ESC ] 777 ; notify ; TITLE ; BODY BEL: rxvt-unicode, foot, VTE
  Osc99,   // kitty's notification protocol
};

// An identifier of a notification of this process, different at every
// call: a kitty notification with the identifier of one still shown would
// replace it.
std::string NewNotificationId();

// The bytes that show a notification of `title` and `body` in `protocol`
// (none for NotifyProtocol::None). Title and body are cleaned as window
// titles are (control characters and invalid UTF-8 left out, line breaks
// and tabs as spaces) and cut to a few hundred bytes each. OSC 9 carries
// one text, "TITLE: BODY" (or the one that is not empty); a text that
// begins like one of the numbered OSC 9 commands some terminals have
// ("4;" is progress) gets a space in front. OSC 777 has no way to quote the
// ';' that ends the title, so a ';' in it becomes ','. A kitty notification
// is two sequences, the title and then the body, tied by `id` (of
// characters A-Z a-z 0-9 - _ + . only; others are left out). With
// `tmuxPassthrough` each sequence is wrapped for tmux's passthrough.
std::string NotificationSequence(NotifyProtocol protocol, std::string_view title,
                                 std::string_view body, bool tmuxPassthrough,
                                 std::string_view id = NewNotificationId());

// `seq` wrapped for tmux's passthrough: ESC P tmux ; SEQ ESC \, every ESC of
// SEQ doubled.
std::string TmuxPassthrough(std::string_view seq);

// What a variable of the environment is, nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

// The protocol of the terminal the user sees. `clientTerminals` are the
// terminal names tmux reports for the clients of the program's session
// when it runs inside tmux (empty outside tmux), where TERM is tmux's own:
// the first client whose terminal is known decides, then the variables
// TERM, KITTY_WINDOW_ID and VTE_VERSION (a variable set to "" counts as
// unset). kitty gets Osc99; foot, rxvt-unicode and VTE terminals get
// Osc777; the Linux console and a dumb terminal, which would show the
// sequence's text, get None; every other terminal gets Osc9, which those
// that know it show and the rest ignore.
NotifyProtocol ChooseNotifyProtocol(const EnvLookup& env,
                                    const std::vector<std::string>& clientTerminals);

}  // namespace corvalith::term
