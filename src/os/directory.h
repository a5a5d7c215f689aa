// Listing directories and checking that a path is one.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace corvalith::os {

// What a directory entry is itself; a symbolic link is a Link whatever it
// points at.
enum class EntryType { Directory, Regular, Link, Other };

struct DirEntry {
  std::string Name;
  EntryType Type = EntryType::Other;
};

// Every entry of `dir` but "." and "..", sorted by name in byte order, each
// with its own type (links not followed). Errors: "open DIR: <reason>" and
// "read DIR: <reason>".
Expected<std::vector<DirEntry>> ListDirectory(const std::string& dir);

// No error when `dir` is a directory; otherwise the reason ("chdir <dir>:
// <system text>").
Expected<void> CheckDirectory(const std::string& dir);

}  // namespace corvalith::os
