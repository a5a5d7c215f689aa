// Test helper: monitor states to draw, built the way Update leaves them
// (the list offset follows the selection), and plain text of drawings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "style/width.h"
#include "tui/model.h"
#include "tui/view.h"

namespace corvalith::tui::states {

inline Entry MakeEntry(std::string title, session::Status status = session::Status::Running,
                       std::int64_t done = 0, std::int64_t total = 0) {
  Entry entry;
  entry.EditRecord().Title = std::move(title);
  entry.EditRecord().Status = status;
  entry.EditRecord().TasksDone = done;
  entry.EditRecord().TasksTotal = total;
  return entry;
}

inline std::vector<Entry> MakeMany(int n) {
  std::vector<Entry> v;
  for (int i = 0; i < n; ++i) v.push_back(MakeEntry("task-" + std::to_string(i)));
  return v;
}

// Numbers the entries from 1, as the monitor does.
inline void NumberEntries(State& state) {
  EntryId id = 1;
  for (Entry& entry : state.Entries) entry.Id = id++;
  state.NextId = id;
}

// Selects row `index` and moves the list offset as Update does.
inline void Select(State& state, int index) {
  state.Selected = index;
  state.ListOffset = ListOffsetFor(state);
}

// A state of a `width` x `height` terminal listing `entries`, row
// `selected` selected.
inline State MakeState(int width, int height, std::vector<Entry> entries = {}, int selected = 0) {
  State state;
  state.Width = width;
  state.Height = height;
  state.Entries = std::move(entries);
  NumberEntries(state);
  Select(state, selected);
  return state;
}

// The lines of `s` without their escape sequences.
inline std::vector<std::string> PlainLines(const std::string& s) {
  std::vector<std::string> out;
  for (std::string_view l : style::SplitLines(s)) out.push_back(style::StripAnsi(l));
  return out;
}

}  // namespace corvalith::tui::states
