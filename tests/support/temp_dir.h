// TempDir: a fresh directory under the system's temporary directory,
// removed with everything in it when the object goes away. Its path is
// canonical (no symbolic links), so it compares equal to what git reports.
#pragma once

#include <string>

namespace corvalith::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // path() joined with `rel`.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

// Writes `contents` to `path`, creating parent directories.
void WriteFile(const std::string& path, const std::string& contents);
// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string& path);
bool PathExists(const std::string& path);

// Runs `command` through /bin/sh in `dir`; returns its standard output, and
// fails the current test when it exits non-zero. For setting up fixtures
// (git init, commits) only.
std::string Sh(const std::string& dir, const std::string& command);

// Makes a git repository with one commit in `dir` (created if needed).
void MakeRepo(const std::string& dir);

}  // namespace corvalith::testing
