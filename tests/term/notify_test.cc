// The sequences of desktop notifications, and which protocol a terminal
// gets.
#include "term/notify.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace corvalith::term {
namespace {

// Checks two functions by their return values alone, with no terminal involved.
// NotificationSequence turns a protocol, title, body, tmux flag and identifier into the exact
// bytes to write, and ChooseNotifyProtocol picks the protocol from an environment lookup and a
// list of tmux clients' terminals. Both are driven mainly by tables whose rows carry a name that
// is printed on a mismatch. Two further tests cover what a fixed row cannot state: where long text
// is cut, and that generated identifiers differ.
struct SequenceCase {
  const char* Name;
  NotifyProtocol Protocol;
  std::string Title;
  std::string Body;
  bool Tmux;
  // The whole output, byte for byte; empty means that nothing is to be written, with or without
  // tmux.
  std::string Want;
};

TEST(NotificationSequenceTest, Table) {
  // Through tmux each sequence is put between ESC "Ptmux;" and ESC "\", with every ESC inside it
  // doubled, so the two sequences of Osc99 give two wrappers. For Osc9, text that begins with
  // digits and a ';' gets a space in front: "4;1" becomes " 4;1", while "42" stays as it is. For
  // Osc777 only the title's ';' turn into commas, since the first ';' after the title starts the
  // body.
  const std::vector<SequenceCase> cases = {
      {"none", NotifyProtocol::None, "t", "b", false, ""},
      {"none through tmux", NotifyProtocol::None, "t", "b", true, ""},
      {"osc 9", NotifyProtocol::Osc9, "corvalith", "api waits", false,
       "\x1b]9;corvalith: api waits\a"},
      {"osc 9 through tmux", NotifyProtocol::Osc9, "corvalith", "api waits", true,
       "\x1bPtmux;\x1b\x1b]9;corvalith: api waits\a\x1b\\"},
      {"osc 9 without a body", NotifyProtocol::Osc9, "corvalith", "", false, "\x1b]9;corvalith\a"},
      {"osc 9 without a title", NotifyProtocol::Osc9, "", "api waits", false, "\x1b]9;api waits\a"},
      {"osc 9 never reads as progress", NotifyProtocol::Osc9, "4;1", "50", false,
       "\x1b]9; 4;1: 50\a"},
      {"osc 9 never reads as progress, no title", NotifyProtocol::Osc9, "", "4;3;0", false,
       "\x1b]9; 4;3;0\a"},
      {"osc 9 never reads as another numbered command", NotifyProtocol::Osc9, "12;x", "", false,
       "\x1b]9; 12;x\a"},
      {"osc 9 digits without ';' stay", NotifyProtocol::Osc9, "42", "done", false,
       "\x1b]9;42: done\a"},
      {"osc 777", NotifyProtocol::Osc777, "corvalith", "api; waits", false,
       "\x1b]777;notify;corvalith;api; waits\a"},
      {"osc 777 title without ';'", NotifyProtocol::Osc777, "a;b;c", "body", false,
       "\x1b]777;notify;a,b,c;body\a"},
      {"osc 777 through tmux", NotifyProtocol::Osc777, "t", "b", true,
       "\x1bPtmux;\x1b\x1b]777;notify;t;b\a\x1b\\"},
      {"osc 99", NotifyProtocol::Osc99, "corvalith", "api waits", false,
       "\x1b]99;i=7:d=0;corvalith\x1b\\\x1b]99;i=7:p=body;api waits\x1b\\"},
      {"osc 99 through tmux, each sequence wrapped", NotifyProtocol::Osc99, "t", "b", true,
       "\x1bPtmux;\x1b\x1b]99;i=7:d=0;t\x1b\x1b\\\x1b\\"
       "\x1bPtmux;\x1b\x1b]99;i=7:p=body;b\x1b\x1b\\\x1b\\"},
      // Control characters would end the sequence early or start another.
      {"bel and esc in the body", NotifyProtocol::Osc9, "t", "a\ab\x1b]9;x\x1b\\c", false,
       "\x1b]9;t: ab]9;x\\c\a"},
      {"c1 and invalid utf-8", NotifyProtocol::Osc777, "t\xc2\x9c\xff", "\xc3\xa9\x9c", false,
       "\x1b]777;notify;t;\xc3\xa9\a"},
      {"line breaks and tabs are spaces", NotifyProtocol::Osc9, "t", "one\ntwo\r\n\tthree", false,
       "\x1b]9;t: one two   three\a"},
  };
  for (const auto& c : cases) {
    // The fixed identifier "7" makes the Osc99 rows predictable; without it each call would make
    // up its own.
    EXPECT_EQ(NotificationSequence(c.Protocol, c.Title, c.Body, c.Tmux, "7"), c.Want) << c.Name;
  }
}

// The exact limits are left open: the test only wants both texts shortened to a sensible size, and
// the body cut at a character boundary.
TEST(NotificationSequenceTest, LongTextIsCutBetweenCharacters) {
  const std::string title(1000, 't');
  std::string body;
  for (int i = 0; i < 1000; ++i) body += "\xc3\xa9";  // two bytes each
  const std::string seq = NotificationSequence(NotifyProtocol::Osc777, title, body, false);
  ASSERT_EQ(seq.rfind("\x1b]777;notify;", 0), 0u);
  // The prefix is 13 bytes long, and the BEL at the end is one more, hence size minus 14 for what
  // lies between.
  const std::string rest = seq.substr(13, seq.size() - 14);
  // The title is only 't's, so the first ';' must be the one before the body.
  const size_t semi = rest.find(';');
  ASSERT_NE(semi, std::string::npos);
  EXPECT_GT(semi, 100u);
  EXPECT_LT(semi, 600u);
  const std::string cutBody = rest.substr(semi + 1);
  EXPECT_GT(cutBody.size(), 100u);
  EXPECT_LT(cutBody.size(), 1000u);
  // The body has only two-byte characters, so an odd length would mean that one lost its second
  // byte.
  EXPECT_EQ(cutBody.size() % 2, 0u) << "no character cut in half";
}

// A kitty notification's two sequences share one identifier, which no
// other notification has.
TEST(NotificationSequenceTest, KittyIdentifiers) {
  // Takes the text between the first "i=" and the next ':', so "i=7:d=0;" gives "7".
  auto idOf = [](const std::string& seq) {
    const size_t start = seq.find("i=") + 2;
    return seq.substr(start, seq.find(':', start) - start);
  };
  const std::string first = NotificationSequence(NotifyProtocol::Osc99, "t", "b", false);
  const std::string second = NotificationSequence(NotifyProtocol::Osc99, "t", "b", false);
  const std::string id = idOf(first);
  ASSERT_FALSE(id.empty());
  // idOf read the title's sequence, so this looks for the same identifier in the body's.
  EXPECT_NE(first.find("i=" + id + ":p=body;"), std::string::npos) << first;
  EXPECT_NE(idOf(second), id);
  EXPECT_NE(NewNotificationId(), NewNotificationId());
  // An identifier is only of characters the protocol allows.
  EXPECT_EQ(NotificationSequence(NotifyProtocol::Osc99, "t", "", false, "a;b:c=d\x1b"),
            "\x1b]99;i=abcd:d=0;t\x1b\\\x1b]99;i=abcd:p=body;\x1b\\");
}

struct ChooseCase {
  const char* Name;
  // All the variables the function can see; the real environment of the test process plays no
  // part.
  std::map<std::string, std::string> Env;
  // Terminal names of the tmux clients, in the order they are considered.
  std::vector<std::string> Clients;
  NotifyProtocol Want;
};

TEST(ChooseNotifyProtocolTest, Table) {
  using P = NotifyProtocol;
  // The rows also fix the precedence. With clients "xterm-256color", "foot" and "xterm-kitty", the
  // first is not recognised and is passed over, then "foot" decides for Osc777 before kitty is
  // reached. Only when no client is recognised do the variables count, and Osc9 is what remains.
  const std::vector<ChooseCase> cases = {
      {"nothing known", {}, {}, P::Osc9},
      {"plain xterm", {{"TERM", "xterm-256color"}}, {}, P::Osc9},
      {"iterm2", {{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, {}, P::Osc9},
      {"kitty by TERM", {{"TERM", "xterm-kitty"}}, {}, P::Osc99},
      {"kitty by its window", {{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "3"}}, {}, P::Osc99},
      {"foot", {{"TERM", "foot"}}, {}, P::Osc777},
      {"foot-extra", {{"TERM", "foot-extra"}}, {}, P::Osc777},
      {"rxvt-unicode", {{"TERM", "rxvt-unicode"}}, {}, P::Osc777},
      {"rxvt-unicode-256color", {{"TERM", "rxvt-unicode-256color"}}, {}, P::Osc777},
      {"vte", {{"TERM", "xterm-256color"}, {"VTE_VERSION", "7600"}}, {}, P::Osc777},
      {"empty variables count as unset",
       {{"TERM", ""}, {"KITTY_WINDOW_ID", ""}, {"VTE_VERSION", ""}},
       {},
       P::Osc9},
      {"kitty's TERM before VTE's variable",
       {{"TERM", "xterm-kitty"}, {"VTE_VERSION", "7600"}},
       {},
       P::Osc99},
      // Inside tmux TERM is tmux's own: the clients' terminals decide.
      {"tmux client in kitty", {{"TERM", "tmux-256color"}}, {"xterm-kitty"}, P::Osc99},
      {"tmux client in foot", {{"TERM", "screen-256color"}}, {"foot"}, P::Osc777},
      {"tmux client known before the variables",
       {{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "1"}},
       {"rxvt-unicode-256color"},
       P::Osc777},
      {"first known client decides", {}, {"xterm-256color", "foot", "xterm-kitty"}, P::Osc777},
      {"unknown clients leave it to the variables",
       {{"TERM", "tmux-256color"}, {"VTE_VERSION", "6800"}},
       {"xterm-256color"},
       P::Osc777},
      {"unknown clients and no variable", {{"TERM", "tmux-256color"}}, {"xterm-256color"}, P::Osc9},
      // Terminals that would show the sequence's text get none.
      {"the Linux console", {{"TERM", "linux"}}, {}, P::None},
      {"a dumb terminal", {{"TERM", "dumb"}}, {}, P::None},
      {"tmux client on the Linux console", {{"TERM", "tmux-256color"}}, {"linux"}, P::None},
  };
  for (const auto& c : cases) {
    // An absent name gives nullopt and a name set to "" gives an empty string, so the row on empty
    // variables tests a case of its own.
    const auto env = [&c](const std::string& name) -> std::optional<std::string> {
      const auto it = c.Env.find(name);
      if (it == c.Env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(ChooseNotifyProtocol(env, c.Clients), c.Want) << c.Name;
  }
}

}  // namespace
}  // namespace corvalith::term
