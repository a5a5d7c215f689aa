// The state document must survive a round trip: whatever decodes must
// encode, decode again to the same records field by field, and encode again
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "session/instance.h"
#include "session/state_codec.h"

namespace {

using corvalith::session::Instance;

// Prints the reason and then aborts, which the fuzzer records as a failing input. Because it never
// returns, the code after each check may read the result without testing it again.
[[noreturn]] void Crash(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// The first field in which the two records differ, or "" when none does.
std::string FirstDifference(const Instance& a, const Instance& b) {
  // Stops at the first mismatch, so a difference in a later field stays hidden until this one is
  // gone. A field added to the record must be added here too, or its loss goes unnoticed.
  if (a.Title != b.Title) return "Title";
  if (a.FrontierPath != b.FrontierPath) return "FrontierPath";
  if (a.WorktreePath != b.WorktreePath) return "WorktreePath";
  if (a.TmuxSession != b.TmuxSession) return "TmuxSession";
  if (a.Status != b.Status) return "Status";
  if (a.Program != b.Program) return "Program";
  if (!(a.CreatedAt == b.CreatedAt)) return "CreatedAt";
  if (a.TasksDone != b.TasksDone) return "TasksDone";
  if (a.TasksTotal != b.TasksTotal) return "TasksTotal";
  if (a.CurrentTier != b.CurrentTier) return "CurrentTier";
  if (a.CurrentTask != b.CurrentTask) return "CurrentTask";
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view document(reinterpret_cast<const char*>(data), size);
  auto first = corvalith::session::DecodeState(document);
  // Input that does not decode is no failure: the round trip is promised only for documents the
  // decoder accepts.
  if (!first) return 0;

  auto encoded = corvalith::session::EncodeState(*first);
  if (!encoded) Crash("a decoded document does not encode: " + encoded.error().Message());
  auto second = corvalith::session::DecodeState(*encoded);
  if (!second) Crash("an encoded document does not decode: " + second.error().Message());
  // Must come before the loop, which indexes both lists by the first one's size and would
  // otherwise read past a shorter second list.
  if (second->size() != first->size()) {
    Crash("records after the round trip: " + std::to_string(second->size()) + " instead of " +
          std::to_string(first->size()));
  }
  for (std::size_t i = 0; i < first->size(); ++i) {
    std::string field = FirstDifference((*first)[i], (*second)[i]);
    if (!field.empty())
      Crash("record " + std::to_string(i) + " changed in the round trip: " + field);
  }

  auto again = corvalith::session::EncodeState(*second);
  if (!again) Crash("a re-decoded document does not encode: " + again.error().Message());
  // Compared with the first encoding, not with the input, which may spell the same records in
  // another way.
  if (*again != *encoded) Crash("encoding the same records twice gave different documents");
  return 0;
}
