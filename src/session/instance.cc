#include "session/instance.h"

#include <utility>

namespace corvalith::session {

std::string String(Status status) {
  switch (status) {
    case StatusLoading:
      return "Loading";
    case StatusRunning:
      return "Running";
    case StatusReady:
      return "Ready";
    case StatusPaused:
      return "Paused";
    case StatusDone:
      return "Done";
  }
  return "Unknown";
}

InstancePtr NewInstance(std::string title, std::string frontierPath, std::string program) {
  auto inst = std::make_shared<Instance>();
  inst->Title = std::move(title);
  inst->FrontierPath = std::move(frontierPath);
  inst->Program = std::move(program);
  inst->Status = StatusLoading;
  inst->CreatedAt = Timestamp::Now();
  return inst;
}

}  // namespace corvalith::session
