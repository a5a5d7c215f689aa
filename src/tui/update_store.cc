// The list and the state file: the list as loaded at start, the instances
// found running without a record, saving the list after every change, and
// taking in what others (another monitor, `reset`) changed in the file.
#include <algorithm>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"

namespace corvalith::tui {

namespace {

// The records that are saved: entries still starting are not (they may
// never exist), nor those being killed. Records unchanged since the last
// time are shared, not copied.
RecordList SettledRecords(State& state) {
  RecordList records;
  records.reserve(state.Entries.size());
  for (Entry& entry : state.Entries) {
    if (entry.Starting || entry.Killing) continue;
    records.push_back(entry.SharedRecord());
  }
  return records;
}

// Once the list is loaded: the agents' sessions of this repository that no
// record holds are looked for in the background (UnrecordedMsg), so that
// an instance whose record went (a reset while it ran) is listed again
// instead of blocking its name.
Cmd FindUnrecorded(State& state, const Effects& effects) {
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) records.push_back(entry.Record());
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  return [domain = effects.Domain, records = std::move(records), program]() -> UnrecordedMsg {
    return UnrecordedMsg{domain->Unrecorded(Context::Background(), records, program)};
  };
}

// Records are of the same instance when their worktree paths and titles
// are the same.
bool SameInstance(const session::Instance& a, const session::Instance& b) {
  return a.WorktreePath == b.WorktreePath && a.Title == b.Title;
}

// The index of the first record of `records` not yet `taken` that is of
// the same instance as `record`, which is then taken; records.size() when
// there is none.
std::size_t Take(const std::vector<session::Instance>& records, std::vector<bool>& taken,
                 const session::Instance& record) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!taken[i] && SameInstance(records[i], record)) {
      taken[i] = true;
      return i;
    }
  }
  return records.size();
}

}  // namespace

// The instances found running without a record are listed again and
// marked as found (on their rows and on the hint bar). They are stored
// with the next change the user makes, as every row is; finding them
// changes nothing in the file. One that an entry holds by now (made or
// taken in from the file meanwhile) is not listed twice.
Cmd OnUnrecorded(State& state, const Effects& effects, const UnrecordedMsg& msg) {
  // Nothing could be looked at (tmux cannot be run, say): nothing is known.
  if (!msg.Found) return {};
  const bool wasEmpty = state.Entries.empty();
  std::string names;
  for (const session::Instance& record : *msg.Found) {
    const bool held = std::any_of(state.Entries.begin(), state.Entries.end(), [&](const Entry& e) {
      return e.Record().TmuxSession == record.TmuxSession ||
             (!e.Record().WorktreePath.empty() && e.Record().WorktreePath == record.WorktreePath);
    });
    if (held) continue;
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = record;
    entry.Found = true;
    // A session check asked before now says nothing of it.
    entry.LiveSinceCheck = state.SessionChecks;
    state.Entries.push_back(std::move(entry));
    names += (names.empty() ? "" : ", ") + ShortTitle(record.Title);
  }
  if (names.empty()) return {};
  ShowMessage(state, "Found " + names + " running without a record: listed again",
              MessageKind::Info);
  SetSelected(state, state.Selected);
  return Cmd::Batch(
      {FindRepositories(state, effects), wasEmpty ? RefreshLive(state, effects, true) : Cmd{}});
}

Cmd OnLoaded(State& state, const Effects& effects, const LoadedMsg& msg) {
  if (!msg.Result) {
    // Shown in full: the text says where the unreadable file went.
    const std::string what = "load state";
    if (state.Open.Kind == DialogKind::None) {
      OpenDialog(state, DialogKind::Message, "Failed: " + what,
                 what + ": " + std::string(TrimTrailingSpace(msg.Result.error().Message())));
    } else {
      ShowError(state, what, msg.Result.error());
    }
    return {};
  }
  RecordList loaded;
  loaded.reserve(msg.Result->size());
  // Room for the list as it is, not twice as much.
  state.Entries.reserve(state.Entries.size() + msg.Result->size());
  for (const session::Instance& record : *msg.Result) {
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = record;
    loaded.push_back(entry.SharedRecord());
    state.Entries.push_back(std::move(entry));
  }
  state.FileRecords = std::make_shared<const RecordList>(std::move(loaded));
  SetSelected(state, state.Selected);
  return Cmd::Batch({FindRepositories(state, effects), FindUnrecorded(state, effects)});
}

// Every kRefreshPeriod the state file is asked whether someone else
// changed it, once every save asked for before has answered (until then a
// later tick asks), so that what comes back holds every change of this
// monitor up to now.
Cmd RefreshCmd(State& state, const Effects& effects) {
  if (!effects.Store || state.RefreshInFlight || state.SavesInFlight > 0) return {};
  if (state.LastRefresh != std::chrono::system_clock::time_point{} &&
      state.Now - state.LastRefresh < kRefreshPeriod) {
    return {};
  }
  state.RefreshInFlight = true;
  state.LastRefresh = state.Now;
  state.RefreshBase = state.FileRecords;
  return [store = effects.Store, saves = effects.Saves]() -> StoreRefreshedMsg {
    if (saves) saves->WaitAll();
    return StoreRefreshedMsg{store->Refresh()};
  };
}

// The file changed under this monitor. What changed between what the
// monitor knew of it when it asked (RefreshBase) and what it holds now is
// someone else's doing, and is taken into the list: records that appeared
// are added at the end, in the file's order; records that went are
// removed, unless their entry is starting, busy or being killed; changed
// ones are updated, unless their entry is busy or this monitor changed it
// too. What this monitor changed since it asked stays as it is. The
// selection stays on its entry while that exists.
Cmd OnStoreRefreshed(State& state, const Effects& effects, const StoreRefreshedMsg& msg) {
  state.RefreshInFlight = false;
  if (!msg.Records) {
    // Told once, not every period.
    const std::string text = msg.Records.error().Message();
    if (text != state.RefreshError) ShowError(state, "read state", msg.Records.error());
    state.RefreshError = text;
    return {};
  }
  state.RefreshError.clear();
  if (!*msg.Records) return {};
  const std::vector<session::Instance>& now = **msg.Records;
  std::vector<session::Instance> before;
  before.reserve(state.RefreshBase->size());
  for (const auto& record : *state.RefreshBase) before.push_back(*record);

  // Every record known before, with its record now if it is still there.
  std::vector<bool> takenNow(now.size(), false);
  std::vector<std::size_t> after(before.size());
  for (std::size_t i = 0; i < before.size(); ++i) after[i] = Take(now, takenNow, before[i]);

  // Ids as plain values with a flag: g++ 12 takes an optional compared
  // here for one read before it was set (-Wmaybe-uninitialized).
  const Entry* selected = SelectedEntry(state);
  const bool hadSelected = selected != nullptr;
  const EntryId selectedId = hadSelected ? selected->Id : EntryId{};

  std::vector<bool> takenBefore(before.size(), false);
  std::vector<Entry> entries;
  entries.reserve(state.Entries.size() + now.size());
  for (Entry& entry : state.Entries) {
    const std::size_t i =
        entry.Starting ? before.size() : Take(before, takenBefore, entry.Record());
    if (i == before.size()) {
      // Not in the file when it was asked: made here since.
      entries.push_back(std::move(entry));
      continue;
    }
    const bool held = entry.Starting || entry.Busy || entry.Killing;
    if (after[i] == now.size()) {
      if (held) entries.push_back(std::move(entry));
      continue;
    }
    const session::Instance& theirs = now[after[i]];
    // What this monitor merely shows otherwise (paused) is no change of its
    // own.
    if (!held && theirs != before[i] && entry.Stored() == before[i]) {
      entry.EditRecord() = theirs;
      // A session check asked before now says nothing of its session.
      entry.LiveSinceCheck = state.SessionChecks;
    }
    entries.push_back(std::move(entry));
  }

  // Added records, unless this monitor has the same instance already.
  for (std::size_t j = 0; j < now.size(); ++j) {
    if (takenNow[j]) continue;
    const bool known = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
      return !e.Starting && SameInstance(e.Record(), now[j]);
    });
    if (known) continue;
    Entry entry;
    entry.Id = state.NextId++;
    entry.EditRecord() = now[j];
    entry.LiveSinceCheck = state.SessionChecks;
    entries.push_back(std::move(entry));
  }
  state.Entries = std::move(entries);
  state.FileRecords = std::make_shared<const RecordList>(SettledRecords(state));

  // On the same entry, else on the same place, or the last when the list
  // got shorter than that.
  const int size = static_cast<int>(state.Entries.size());
  int index = std::min(state.Selected, size - 1);
  for (int i = 0; hadSelected && i < size; ++i) {
    if (state.Entries[static_cast<std::size_t>(i)].Id == selectedId) index = i;
  }
  SetSelected(state, index);
  const Entry* shown = SelectedEntry(state);
  const bool sameShown =
      (shown != nullptr) == hadSelected && (!hadSelected || shown->Id == selectedId);
  // The repositories of the records taken in are worked out before the
  // tabs ask for a diff.
  Cmd repositories = FindRepositories(state, effects);
  return Cmd::Batch(
      {std::move(repositories), sameShown ? Cmd{} : RefreshLive(state, effects, true)});
}

Cmd OnSaved(State& state, const SavedMsg& msg) {
  state.SavesInFlight = std::max(state.SavesInFlight - 1, 0);
  if (!msg.Result) ShowError(state, "save state", msg.Result.error());
  return {};
}

Cmd SaveCmd(State& state, const Effects& effects) {
  if (!effects.Saves) return {};
  auto shared = std::make_shared<const RecordList>(SettledRecords(state));
  state.FileRecords = shared;
  const std::uint64_t number = ++state.SavesAsked;
  ++state.SavesInFlight;
  // The save's number is its ticket: one that starts after a later one has
  // written writes nothing.
  return [saves = effects.Saves, number, shared]() -> SavedMsg {
    // The copy the store writes is made here, off the event loop.
    std::vector<session::Instance> records;
    records.reserve(shared->size());
    for (const auto& record : *shared) records.push_back(*record);
    return SavedMsg{number, saves->Write(number, records)};
  };
}

}  // namespace corvalith::tui
