/*
 * Names statuses, compares instances field by field and builds new ones in the Loading state.
 */
#include "session/instance.h"

#include <utility>

namespace corvalith::session {

std::string String(Status status) {
  switch (status) {
    case Status::Loading:
      return "Loading";
    case Status::Running:
      return "Running";
    case Status::Ready:
      return "Ready";
    case Status::Paused:
      return "Paused";
    case Status::Done:
      return "Done";
  }
  // Reached by a value with no case above, such as one cast from an integer.
  return "Unknown";
}

// A field added to Instance must be added here too, or instances that differ only in it compare
// equal.
bool Instance::operator==(const Instance& other) const {
  return Title == other.Title && FrontierPath == other.FrontierPath &&
         WorktreePath == other.WorktreePath && TmuxSession == other.TmuxSession &&
         Status == other.Status && Program == other.Program && CreatedAt == other.CreatedAt &&
         TasksDone == other.TasksDone && TasksTotal == other.TasksTotal &&
         CurrentTier == other.CurrentTier && CurrentTask == other.CurrentTask;
}

Instance NewInstance(std::string title, std::string frontierPath, std::string program,
                     Timestamp createdAt) {
  // Fields not assigned below, such as WorktreePath and TasksDone, keep their initial values from
  // Instance.
  Instance inst;
  inst.Title = std::move(title);
  inst.FrontierPath = std::move(frontierPath);
  inst.Program = std::move(program);
  inst.Status = Status::Loading;
  inst.CreatedAt = createdAt;
  return inst;
}

}  // namespace corvalith::session
