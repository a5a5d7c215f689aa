// Instance: the record of one agent at work (its worktree, tmux session and
// status). Records are shared by reference (InstancePtr) between the monitor,
// its list panel and the lifecycle; identity is the reference, not the
// contents. They are touched on one thread at a time: by the task that
// creates one until it is handed to the monitor, then by its event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "session/timestamp.h"

namespace corvalith::session {

enum Status : std::int64_t {
  StatusLoading = 0,
  StatusRunning = 1,
  StatusReady = 2,
  StatusPaused = 3,
  StatusDone = 4,
};

// "Loading", "Running", "Ready", "Paused", "Done"; "Unknown" for any other
// value.
std::string String(Status status);

struct Instance {
  std::string Title;
  std::string FrontierPath;
  std::string WorktreePath;
  std::string TmuxSession;
  session::Status Status = StatusLoading;
  std::string Program;
  Timestamp CreatedAt;
  std::int64_t TasksDone = 0;
  std::int64_t TasksTotal = 0;
  std::int64_t CurrentTier = 0;
  std::string CurrentTask;
};

using InstancePtr = std::shared_ptr<Instance>;

// A record with those three fields, StatusLoading, CreatedAt now and every
// other field zero.
InstancePtr NewInstance(std::string title, std::string frontierPath, std::string program);

}  // namespace corvalith::session
