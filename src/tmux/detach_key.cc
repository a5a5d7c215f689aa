// The detach key's table: the root table's bindings copied under another
// table's name, and the session option that sends a session's keys there.
#include "tmux/detach_key.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "tmux/internal.h"
#include "tmux/session.h"

namespace corvalith::tmux {
namespace {

// Skips the spaces at the front of `s`; whether there were any.
bool SkipSpaces(std::string_view& s) {
  const size_t n = s.find_first_not_of(' ');
  const bool any = n != 0;
  s.remove_prefix(n == std::string_view::npos ? s.size() : n);
  return any;
}

// Takes `word` and the spaces after it from the front of `s`, when `s`
// starts with it as a whole word.
bool TakeWord(std::string_view& s, std::string_view word) {
  if (!s.starts_with(word)) return false;
  std::string_view rest = s.substr(word.size());
  if (!SkipSpaces(rest)) return false;
  s = rest;
  return true;
}

// `line` with its table `from` named `to`, or nothing when it is no
// binding of `from`. list-keys writes "bind-key", then "-r" for a key that
// repeats (or spaces in its place), then "-T TABLE KEY COMMAND", words
// padded with spaces.
std::optional<std::string> Retable(std::string_view line, std::string_view from,
                                   std::string_view to) {
  std::string_view rest = line;
  if (!TakeWord(rest, "bind-key")) return std::nullopt;
  TakeWord(rest, "-r");
  if (!TakeWord(rest, "-T")) return std::nullopt;
  const size_t at = line.size() - rest.size();
  if (!rest.starts_with(from)) return std::nullopt;
  std::string_view after = rest.substr(from.size());
  if (!SkipSpaces(after) || after.empty()) return std::nullopt;
  std::string out;
  out.reserve(line.size() + to.size());
  out.append(line.substr(0, at));
  out.append(to);
  out.append(rest.substr(from.size()));
  return out;
}

}  // namespace

std::string RetableBindings(std::string_view listing, std::string_view from,
                            std::string_view to) {
  std::string out;
  while (!listing.empty()) {
    size_t end = listing.find('\n');
    std::string_view line = listing.substr(0, end);
    listing.remove_prefix(end == std::string_view::npos ? listing.size() : end + 1);
    if (auto kept = Retable(line, from, to)) {
      out += *kept;
      out += '\n';
    }
  }
  return out;
}

Expected<void> Manager::PrepareDetachKey(const Context& ctx, std::string_view name) const {
  const std::string table(kDetachKeyTable);
  const std::string key(kDetachKey);
  const std::string target = ExactTarget(SessionFor(name));
  // tmux skips the rest of a command list, exiting 0, after an unbind-key
  // -q -a of a table that does not exist: the key is bound first, which
  // makes the table.
  std::vector<std::string> args = {"bind-key", "-T", table, key, "detach-client"};
  auto copied = CopyRootTable(ctx);
  // A root table without bindings leaves nothing to copy: the table is
  // emptied before the detach key goes in again. A copy that could not be
  // taken leaves the last one in place: keys of the root table may then be
  // stale in the session, but the detach key works.
  if (copied && !*copied) {
    args.insert(args.end(),
                {";", "unbind-key", "-q", "-a", "-T", table, ";", "bind-key", "-T", table, key,
                 "detach-client"});
  }
  // What tmux reads back proves that both took.
  args.insert(args.end(), {";", "set-option", "-t", target, "key-table", table, ";",
                           "show-options", "-v", "-t", target, "key-table", ";", "list-keys",
                           "-T", table, key});
  auto bound = Tmux(ctx, args);
  if (!bound) return Fail(Error::Wrap("tmux bind-key", bound.error()));
  if (bound->ExitCode != 0) return Fail(internal::ExitFailure("tmux bind-key", *bound));
  std::string_view out = bound->Stdout;
  const size_t first = out.find('\n');
  const std::string_view option = out.substr(0, first);
  const std::string_view binding =
      first == std::string_view::npos ? std::string_view() : TrimSpace(out.substr(first + 1));
  if (option != table || !binding.starts_with("bind-key") ||
      !binding.ends_with(" detach-client")) {
    return Fail(Error("tmux bind-key: the key did not take: " + std::string(TrimSpace(out))));
  }
  return {};
}

Expected<bool> Manager::CopyRootTable(const Context& ctx) const {
  auto listed = Tmux(ctx, {"list-keys", "-T", "root"});
  if (!listed) return Fail(Error::Wrap("tmux list-keys", listed.error()));
  if (listed->ExitCode != 0) {
    // tmux drops a table whose last binding goes.
    if (listed->Stderr.find("table root doesn't exist") != std::string::npos) return false;
    return Fail(internal::ExitFailure("tmux list-keys", *listed));
  }
  const std::string copy = RetableBindings(listed->Stdout, "root", kDetachKeyTable);
  if (copy.empty()) return false;
  // The copy goes in as configuration text, which is how tmux lists
  // bindings: one tmux client reads it from its standard input. The table
  // is emptied first (made first, so that there is one to empty) so that
  // keys gone from the root table go from the copy too.
  std::vector<std::string> args = server_.Args();
  args.insert(args.end(), {"source-file", "-"});
  auto source = host_->Start("tmux", args);
  if (!source) return Fail(Error::Wrap("tmux source-file", source.error()));
  const std::string table(kDetachKeyTable);
  auto written = (*source)->WriteInput("bind-key -T " + table + " " + std::string(kDetachKey) +
                                       " detach-client\nunbind-key -q -a -T " + table + "\n" +
                                       copy);
  (*source)->CloseInput();
  exec::Result run;
  while (true) {
    auto more = (*source)->ReadSome(run.Stdout, run.Stderr);
    if (!more || !*more) break;
  }
  run.ExitCode = (*source)->Wait();
  if (!written) return Fail(Error::Wrap("tmux source-file", written.error()));
  if (run.ExitCode != 0) return Fail(internal::ExitFailure("tmux source-file", run));
  return true;
}

}  // namespace corvalith::tmux
