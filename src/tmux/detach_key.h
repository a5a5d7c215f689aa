// The detach key: Ctrl+Q detaches a tmux client attached to one of the
// program's sessions, while every other key does what the user's tmux
// makes it do, and the user's key bindings stay as they are.
//
// tmux starts each key of a client in the table that its session's
// key-table option names ("root" unless set) and, with another table
// named, never looks into the root table: the user's `bind -n` keys and
// tmux's own mouse bindings (which live in the root table) would be lost.
// So the program's sessions name a table of their own, kDetachKeyTable,
// that holds a copy of the root table, taken afresh before each attachment
// (Manager::PrepareDetachKey, session.h), and the detach key. The prefix
// key and the tables it leads to (prefix, copy-mode) work as before.
#pragma once

#include <string>
#include <string_view>

namespace corvalith::tmux {

// The key table of the program's sessions.
inline constexpr std::string_view kDetachKeyTable = "corvalith";

// The key that detaches, in tmux's name for it.
inline constexpr std::string_view kDetachKey = "C-q";

// The bindings of `listing` (what `list-keys -T from` prints: one
// re-sourceable "bind-key [-r] -T TABLE KEY COMMAND" line per key) that are
// in the table `from`, each rewritten to bind the same key the same way in
// the table `to`: only the table's token changes, flags, key and command
// stay byte for byte. Any other line is left out; each kept line ends in
// "\n".
std::string RetableBindings(std::string_view listing, std::string_view from,
                            std::string_view to);

}  // namespace corvalith::tmux
