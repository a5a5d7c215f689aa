// Creating an instance: the name typed is checked in the background, the
// new entry is listed at once, starting, while its worktree and session are
// made in the background, and it is saved once it runs.
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/strings.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// After N and an accepted name: the same dialog asks for the prompt.
void AskForPrompt(State& state, const std::string& name, const session::Timestamp& acceptedAt) {
  OpenDialog(state, DialogKind::TextInput, "New Instance",
             "Enter a prompt for " + ShortTitle(name) + ":");
  state.Open.Step = TextStep::Prompt;
  state.Open.Name = name;
  state.Open.AcceptedAt = acceptedAt;
}

}  // namespace

// Enter in the name dialog: the typed name is checked in the background
// (git and tmux are asked) against every record of the list, also those
// still starting, and the dialog waits for the answer.
Cmd CheckName(State& state, const Effects& effects) {
  if (state.Open.Checking) return {};
  state.Open.Checking = true;
  state.Open.Reason.clear();
  std::vector<session::Instance> records;
  records.reserve(state.Entries.size());
  for (const Entry& entry : state.Entries) records.push_back(entry.Record());
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  return [domain = effects.Domain, name = state.Open.Input, program,
          records = std::move(records)]() -> NameCheckedMsg {
    Expected<std::optional<std::string>> refusal =
        domain->CheckNewName(Context::Background(), name, program, records);
    return NameCheckedMsg{name, std::move(refusal), domain->Now()};
  };
}

// The new entry shows at once, starting, its record created at
// `createdAt` (when its name was accepted); the command starts it in the
// background with a copy of its record and the domain, and tells the
// tracker what it made, so that a start that outlives the loop is saved.
Cmd CreateCmd(State& state, const Effects& effects, const std::string& name,
              const std::string& prompt, const session::Timestamp& createdAt) {
  const std::string program = state.Program.empty() ? session::kDefaultProgram : state.Program;
  Entry entry;
  entry.Id = state.NextId++;
  entry.EditRecord() = effects.Domain->Create(name, program, createdAt);
  entry.Starting = true;
  // The agent draws for the preview's size from the start.
  entry.Window = AgentWindowSize(state);
  state.Entries.push_back(entry);
  state.ListOffset = ListOffsetFor(state);

  session::StartOptions options;
  options.BuildCommand = state.BuildCommand;
  options.Prompt = prompt;
  options.StartupDelay = kStartupDelay;
  options.Width = entry.Window.Width;
  options.Height = entry.Window.Height;
  // Queued with the tracker too: a creation whose command has not begun
  // when the loop ends is run after it, so that a name confirmed just
  // before quitting is made and recorded.
  CreationTracker::Work work = [domain = effects.Domain, record = entry.Record(), options] {
    return domain->Start(Context::Background(), record, options);
  };
  if (effects.Creations) effects.Creations->Queue(entry.Id, work);
  return [domain = effects.Domain, creations = effects.Creations, id = entry.Id,
          work]() -> CreatedMsg {
    if (creations && !creations->Claim(id)) {
      return CreatedMsg{id, Fail(Error("created after the monitor's loop ended")), false};
    }
    Expected<session::Instance> started = work();
    if (creations) creations->Ended(id, started);
    const bool typing = started && domain->TypingPending(started->TmuxSession);
    return CreatedMsg{id, std::move(started), typing};
  };
}

// The answer to the check of a typed name. It counts only while the dialog
// still shows that name: after an edit meanwhile, Enter checks again.
Cmd OnNameChecked(State& state, const Effects& effects, const NameCheckedMsg& msg) {
  Dialog& dialog = state.Open;
  if (dialog.Kind != DialogKind::TextInput || dialog.Step != TextStep::Name || !dialog.Checking) {
    return {};
  }
  dialog.Checking = false;
  if (dialog.Input != msg.Name) return {};
  if (!msg.Refusal) {
    dialog.Reason = "The name could not be checked: " +
                    std::string(TrimTrailingSpace(msg.Refusal.error().Message()));
    return {};
  }
  if (*msg.Refusal) {
    dialog.Reason = **msg.Refusal;
    return {};
  }
  if (dialog.AskPrompt) {
    AskForPrompt(state, msg.Name, msg.CheckedAt);
    return {};
  }
  const std::string name = msg.Name;
  CloseDialog(state);
  return CreateCmd(state, effects, name, "", msg.CheckedAt);
}

Cmd OnCreated(State& state, const Effects& effects, const CreatedMsg& msg) {
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  if (!msg.Result) {
    // The row shown while it started goes away again, and the user learns
    // why.
    const std::string title = ShortTitle(entry->Record().Title);
    EraseEntry(state, msg.Id);
    ShowError(state, "create " + title, msg.Result.error());
    return RefreshLive(state, effects, true);
  }
  entry->EditRecord() = *msg.Result;
  entry->Starting = false;
  entry->LiveSinceCheck = state.SessionChecks;
  entry->Typing = msg.Typing;
  // Made here and now: the first state its agent comes to is news.
  entry->LiveTold = true;
  // Its agent gets the build command and prompt once the start-up delay
  // has passed, from the domain's own task; once that delay has passed here
  // too, they are typed unless they were already (TypeStartup), and the
  // message that comes back says they have been. The timer costs no worker
  // meanwhile.
  Cmd typing;
  if (msg.Typing) {
    typing = Cmd::Tick(kStartupDelay,
                       [id = msg.Id, session = msg.Result->TmuxSession](
                           std::chrono::system_clock::time_point) -> TypingDueMsg {
                         return TypingDueMsg{id, session};
                       });
  }
  SetSelected(state, static_cast<int>(entry - state.Entries.data()));
  Cmd save = SaveCmd(state, effects);
  Cmd repositories = FindRepositories(state, effects);
  return Cmd::Batch({std::move(save), std::move(typing), std::move(repositories),
                     RefreshLive(state, effects, true)});
}

}  // namespace corvalith::tui
