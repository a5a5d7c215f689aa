/*
 * Builds errors as handles on immutable shared nodes, each holding a message, an error number and
 * an optional cause. Wrap puts a new node in front of the cause, and Errno and Is walk that chain
 * from the outermost error inwards.
 */
#include "base/error.h"

#include <cstring>

namespace corvalith {

struct Error::Node {
  std::string Message;
  int Errnum = 0;
  std::shared_ptr<const Error> Cause;
};

Error::Error(std::string message)
    : node_(std::make_shared<const Node>(Node{std::move(message), 0, nullptr})) {}

Error::Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}

Error Error::FromErrno(int errnum, std::string_view what) {
  std::string text = std::strerror(errnum);
  std::string message = what.empty() ? text : std::string(what) + ": " + text;
  return Error(std::make_shared<const Node>(Node{std::move(message), errnum, nullptr}));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  std::string message = std::string(prefix) + ": " + cause.Message();
  // The number stays 0 here, so Errno passes over this node and finds the cause's number.
  return Error(std::make_shared<const Node>(
      Node{std::move(message), 0, std::make_shared<const Error>(cause)}));
}

const std::string& Error::Message() const { return node_->Message; }

const Error* Error::Cause() const { return node_->Cause.get(); }

int Error::Errno() const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    if (e->node_->Errnum != 0) return e->node_->Errnum;
  }
  return 0;
}

bool Error::Is(const Error& target) const {
  for (const Error* e = this; e != nullptr; e = e->Cause()) {
    // Compares node addresses, not text: two errors built separately from the same message do not
    // match.
    if (e->node_ == target.node_) return true;
  }
  return false;
}

}  // namespace corvalith
