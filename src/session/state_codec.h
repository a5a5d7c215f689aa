// The state document: the text form of the saved list of instances, as the
// state store writes and reads it. Encoding is exact to the byte (key order,
// two-space layout, escapes, RFC 3339 times), so a file that is saved and
// loaded again is written identically. Pure functions on text; no file is
// touched. Thread-safe.
//
// The document is one object with the key "instances", a list of records
// with the keys "title", "frontier_path", "worktree_path", "tmux_session",
// "status", "program", "created_at", "tasks_done", "tasks_total",
// "current_tier" and "current_task", always all eleven, in that order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "session/instance.h"

namespace corvalith::session {

// The document for `instances`, in their order. Fails only when a creation
// time cannot be written in RFC 3339 form (a year outside 0..9999 in the
// record's zone, an offset of a day or more).
Expected<std::string> EncodeState(const std::vector<Instance>& instances);

// The records of a document. Keys are matched without regard to case, the
// later of two equal keys wins, unknown keys are ignored, and null or a
// missing key leaves a field at its zero value; a null top-level value or a
// null or missing "instances" gives an empty list and a null element of
// "instances" is skipped. Anything else of the wrong kind fails the whole
// decoding: a top-level value that is not an object, an integer field that
// holds a fraction, an exponent or a number outside the signed 64-bit range,
// a text field that holds anything but a string, a "created_at" that is not
// an RFC 3339 string. Byte sequences that are not UTF-8 inside strings read
// as U+FFFD. Never returns a partial list.
Expected<std::vector<Instance>> DecodeState(std::string_view document);

// Appends `text` as a JSON string literal: the standard escapes, \u003c,
// \u003e, \u0026, \u2028 and \u2029, other control characters as \u00XX,
// and \ufffd for every byte that does not begin a valid UTF-8 sequence.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace corvalith::session
