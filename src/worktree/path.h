// Lexical path rules used to name worktrees and to find them again. They
// work on the text alone and never touch the file system; the separator is
// "/".
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace corvalith::worktree {

// The text after the last separator, trailing separators ignored; "." for
// an empty path and "/" for a path made of separators only.
std::string LastElement(std::string_view path);

// The text up to and including the last separator, normalised; "." when the
// path holds no separator.
std::string DirPart(std::string_view path);

// The non-empty parts joined with "/", then normalised ("" when all are
// empty).
std::string JoinPath(std::initializer_list<std::string_view> parts);

// Runs of separators become one, "." elements drop out, ".." removes the
// element before it (dropped at the start of an absolute path, kept at the
// start of a relative one), a trailing separator drops (the root "/" stays),
// and an empty result becomes ".".
std::string CleanPath(std::string_view path);

}  // namespace corvalith::worktree
