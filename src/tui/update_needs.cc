// Who needs the user: w goes to the next instance that asks, waits or
// exited, the one in that state longest first; s orders the list so that
// those come first; i types an answer into the selected agent without
// attaching to it.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "tui/outside_text.h"
#include "tui/update_steps.h"
#include "tui/view.h"

namespace corvalith::tui {

namespace {

// Whether an answer may be typed into the entry's agent: it runs, and no
// push, checkout, resume or kill is under way.
bool Answerable(const Entry& entry) { return AgentRuns(entry) && !entry.Busy; }

}  // namespace

Cmd GoToNeedy(State& state, const Effects& effects) {
  // Asking before waiting before exited, and within each the one in it
  // longest first: the order "needs you first" shows them in.
  std::vector<int> needy;
  for (int i : OrderedBy(state, ListOrder::NeedsYouFirst)) {
    if (NeedRank(state.Entries[static_cast<std::size_t>(i)]) < 3) needy.push_back(i);
  }
  if (needy.empty()) {
    ShowMessage(state, "No instance needs you", MessageKind::Info);
    return {};
  }
  const auto at = std::find(needy.begin(), needy.end(), state.Selected);
  const int next = at == needy.end() || at + 1 == needy.end() ? needy.front() : *(at + 1);
  return Select(state, effects, next);
}

void ToggleOrder(State& state) {
  state.Order = state.Order == ListOrder::File ? ListOrder::NeedsYouFirst : ListOrder::File;
  state.ListOffset = ListOffsetFor(state);
  ShowMessage(state,
              state.Order == ListOrder::File ? "The list in its saved order"
                                             : "The list with who needs you first",
              MessageKind::Info);
}

void OpenAnswer(State& state) {
  const Entry* entry = SelectedEntry(state);
  if (entry == nullptr) return;
  const std::string title = ShortTitle(entry->Record().Title);
  if (!Answerable(*entry)) {
    ShowMessage(state, title + " is not running: there is nothing to answer", MessageKind::Info);
    return;
  }
  std::string text = "Type into its prompt:";
  std::string question;
  if (entry->Live == session::AgentState::Asking && entry->Screen) {
    question = entry->Screen->Line;
    switch (entry->Screen->Question) {
      case session::QuestionKind::YesNo:
        text = "It asks a yes/no question:";
        break;
      case session::QuestionKind::Choice:
        text = "It asks you to choose (type the number; Enter alone takes the highlighted one):";
        break;
      case session::QuestionKind::Other:
      case session::QuestionKind::None:
        text = "It asks:";
        break;
    }
  }
  const EntryId target = entry->Id;
  OpenDialog(state, DialogKind::TextInput, "Answer " + title, std::move(text));
  state.Open.Step = TextStep::Answer;
  state.Open.Target = target;
  state.Open.Question = std::move(question);
}

Cmd AnswerCmd(State& state, const Effects& effects, EntryId id, std::string text) {
  Entry* entry = FindEntry(state, id);
  if (entry == nullptr) return {};
  const std::string title = entry->Record().Title;
  // Typed into a live agent only: one that went meanwhile gets nothing.
  if (!Answerable(*entry)) {
    ShowMessage(state, ShortTitle(title) + " is not running: nothing was typed", MessageKind::Info);
    return {};
  }
  // What its screen showed is from before the answer; the Preview follows
  // the pane as the answer arrives.
  entry->TypedAt = state.Now;
  if (state.Live.For == id) state.Live.ActedAt = state.Now;
  return [domain = effects.Domain, id, title, record = Located(*entry),
          text = std::move(text)]() -> AnsweredMsg {
    return AnsweredMsg{id, title, domain->Answer(Context::Background(), record, text)};
  };
}

Cmd OnAnswered(State& state, const Effects& effects, const AnsweredMsg& msg) {
  if (!msg.Result) {
    ShowError(state, msg.Result.error().Step + " " + ShortTitle(msg.Title),
              msg.Result.error().Cause);
    return {};
  }
  Entry* entry = FindEntry(state, msg.Id);
  if (entry == nullptr) return {};
  entry->TypedAt = state.Now;
  if (state.Live.For != msg.Id) return {};
  state.Live.ActedAt = state.Now;
  return RefreshLive(state, effects, false);
}

}  // namespace corvalith::tui
