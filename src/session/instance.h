// Instance: the record of one agent at work (its worktree, tmux session and
// status). A plain value: the monitor keeps its list of records, background
// tasks work on copies and hand back new values, so no record is ever
// shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "session/timestamp.h"

namespace corvalith::session {

enum class Status : std::int64_t {
  Loading = 0,
  Running = 1,
  Ready = 2,
  Paused = 3,
  Done = 4,
};

// "Loading", "Running", "Ready", "Paused", "Done"; "Unknown" for any other
// value.
std::string String(Status status);

struct Instance {
  std::string Title;
  std::string FrontierPath;
  std::string WorktreePath;
  std::string TmuxSession;
  session::Status Status = Status::Loading;
  std::string Program;
  Timestamp CreatedAt;
  std::int64_t TasksDone = 0;
  std::int64_t TasksTotal = 0;
  std::int64_t CurrentTier = 0;
  std::string CurrentTask;

  // Where the instance lives, known in memory only (the state file does
  // not hold them): the name of its host ("" for this machine) and the
  // top-level directory of its repository ("" while it is not known: then
  // it is taken to be the workspace's own).
  std::string Host;
  std::string Repository;

  // Whether two records hold the same as the state file would: where a
  // record lives is left out, so that a record the monitor has placed
  // still equals the one the file holds.
  bool operator==(const Instance& other) const;
};

// A record with those four fields, Status::Loading and every other field
// zero.
Instance NewInstance(std::string title, std::string frontierPath, std::string program,
                     Timestamp createdAt = Timestamp{});

}  // namespace corvalith::session
