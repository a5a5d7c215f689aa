#include "term/notify.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>

#include "text/sanitize.h"

namespace corvalith::term {
namespace {

// How much of a title and of a body a notification carries, cut between
// two grapheme clusters: a notification shows a line or two.
constexpr size_t kMaxTitleBytes = 256;
constexpr size_t kMaxBodyBytes = 512;

// `text` fit to be carried in a notification's sequence: line breaks and
// tabs as spaces, then cleaned as a window title is (no control character,
// which could end the sequence early or start another, no invalid UTF-8).
std::string Clean(std::string_view text, size_t maxBytes) {
  std::string spaced(text);
  std::replace_if(
      spaced.begin(), spaced.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; },
      ' ');
  return text::Sanitize(spaced, text::Keep::Title, text::Limit::Bytes(maxBytes));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `text` begins with digits and a ';', as the numbered OSC 9
// commands of ConEmu and Windows Terminal do (4 is progress).
bool LooksNumbered(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > 0 && i < text.size() && text[i] == ';';
}

bool IsIdChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '-' || c == '_' ||
         c == '+' || c == '.';
}

std::string CleanId(std::string_view id) {
  std::string out;
  for (char c : id) {
    if (IsIdChar(c)) out += c;
  }
  return out;
}

std::optional<std::string> Set(const EnvLookup& env, const std::string& name) {
  if (!env) return std::nullopt;
  std::optional<std::string> value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// The protocol of the terminal named `term`, when it is one known to have
// its own.
std::optional<NotifyProtocol> ByTerminalName(std::string_view term) {
  if (term == "xterm-kitty") return NotifyProtocol::Osc99;
  // The Linux console reads no OSC 9 (it would show its text), and a dumb
  // terminal reads no sequence at all.
  if (term == "linux" || term == "dumb") return NotifyProtocol::None;
  static constexpr std::array<std::string_view, 4> kOsc777 = {"foot", "foot-extra", "rxvt-unicode",
                                                              "rxvt-unicode-256color"};
  if (std::find(kOsc777.begin(), kOsc777.end(), term) != kOsc777.end())
    return NotifyProtocol::Osc777;
  return std::nullopt;
}

}  // namespace

std::string NewNotificationId() {
  static std::atomic<unsigned long> next{1};
  return std::to_string(static_cast<long>(::getpid())) + "-" + std::to_string(next++);
}

std::string TmuxPassthrough(std::string_view seq) {
  std::string out = "\x1bPtmux;";
  for (char c : seq) {
    if (c == '\x1b') out += '\x1b';
    out += c;
  }
  out += "\x1b\\";
  return out;
}

std::string NotificationSequence(NotifyProtocol protocol, std::string_view title,
                                 std::string_view body, bool tmuxPassthrough, std::string_view id) {
  std::string cleanTitle = Clean(title, kMaxTitleBytes);
  const std::string cleanBody = Clean(body, kMaxBodyBytes);
  auto wrap = [tmuxPassthrough](std::string seq) {
    return tmuxPassthrough ? TmuxPassthrough(seq) : seq;
  };
  switch (protocol) {
    case NotifyProtocol::None:
      return {};
    case NotifyProtocol::Osc9: {
      std::string text = cleanTitle;
      if (!text.empty() && !cleanBody.empty()) text += ": ";
      text += cleanBody;
      if (LooksNumbered(text)) text.insert(0, " ");
      return wrap("\x1b]9;" + text + "\a");
    }
    case NotifyProtocol::Osc777:
      std::replace(cleanTitle.begin(), cleanTitle.end(), ';', ',');
      return wrap("\x1b]777;notify;" + cleanTitle + ";" + cleanBody + "\a");
    case NotifyProtocol::Osc99: {
      std::string cleanId = CleanId(id);
      if (cleanId.empty()) cleanId = NewNotificationId();
      const std::string key = "i=" + cleanId;
      return wrap("\x1b]99;" + key + ":d=0;" + cleanTitle + "\x1b\\") +
             wrap("\x1b]99;" + key + ":p=body;" + cleanBody + "\x1b\\");
    }
  }
  return {};
}

NotifyProtocol ChooseNotifyProtocol(const EnvLookup& env,
                                    const std::vector<std::string>& clientTerminals) {
  for (const std::string& client : clientTerminals) {
    if (auto known = ByTerminalName(client)) return *known;
  }
  const std::optional<std::string> term = Set(env, "TERM");
  if (term) {
    if (auto known = ByTerminalName(*term)) return *known;
  }
  if (Set(env, "KITTY_WINDOW_ID")) return NotifyProtocol::Osc99;
  if (Set(env, "VTE_VERSION")) return NotifyProtocol::Osc777;
  return NotifyProtocol::Osc9;
}

}  // namespace corvalith::term
