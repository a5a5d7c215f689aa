// The typings that started instances still wait for: the build command and
// the prompt of a new instance, typed into its session after the start-up
// delay. Each waits under its session's name, so that a kill cancels it
// and an attachment types it at once, and each is taken exactly once: by
// the task that waited, by the attachment, or by the kill that cancels it.
// Internal to the session Manager.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "tmux/session.h"

namespace corvalith::session {

class PendingTypings {
 public:
  struct Typing {
    std::uint64_t Token = 0;
    std::string SessionId;
    std::vector<std::string> Texts;
    CancelSource Cancel;  // wakes the task that waits for it
  };

  // Registers what the session `session` (id `sessionId`) waits for, in
  // place of (and cancelling) what an earlier session of that name still
  // waited for; the token of the new entry.
  std::uint64_t Add(const std::string& session, std::string sessionId,
                    std::vector<std::string> texts);

  // Takes the entry of `session` out, when it is there and, with a token
  // other than 0, is that very entry.
  std::optional<Typing> Take(const std::string& session, std::uint64_t token = 0);

  // Whether an entry of `session` waits.
  bool Has(const std::string& session);

  // The context that `token`'s entry cancels when it is taken by someone
  // else; a cancelled context when it is gone already.
  Context Waiting(const std::string& session, std::uint64_t token);

 private:
  std::mutex mu_;
  std::uint64_t next_ = 0;                 // guarded by mu_
  std::map<std::string, Typing> waiting_;  // guarded by mu_
};

// Types `texts` into the session with id `sessionId`, each followed by
// Enter, when that id still names the session `session`: ids count from
// "$0" again on a new server, so an old id may have come to name another
// instance's session. Failures are ignored: an agent that does not get its
// command is still running.
void TypeInto(const tmux::Manager& tm, const Context& ctx, const std::string& sessionId,
              const std::string& session, const std::vector<std::string>& texts);

}  // namespace corvalith::session
