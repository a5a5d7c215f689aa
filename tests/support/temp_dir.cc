/*
 * Gives tests real files to work on: a scratch directory tied to an object's lifetime, small file
 * helpers, and a shell runner on which the git fixture is built. A scratch directory that cannot
 * be made aborts the process, while a failing shell command marks the current test as failed and
 * lets it go on.
 */
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvalith::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "corvalith-test-XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it needs a writable buffer, and `made` points into
  // `tmpl`.
  char* made = mkdtemp(tmpl.data());
  if (made == nullptr) std::abort();
  path_ = fs::canonical(made).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restore permissions that a test may have taken away so removal works.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // is_directory follows links, so without the second check a link could change permissions
    // outside the tree.
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      // This runs before the iterator advances into the directory, which must be readable by then.
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void WriteFile(const std::string& path, const std::string& contents) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling one still exists here.
  return fs::exists(fs::symlink_status(path, ec));
}

std::string Sh(const std::string& dir, const std::string& command) {
  // The braces make 2>&1 cover the whole command list, so error text is returned too.
  std::string full = "cd '" + dir + "' && { " + command + "; } 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "popen failed for: " << command;
    return "";
  }
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  // This is a wait status, not an exit code: exit 1 shows as 256.
  if (status != 0) ADD_FAILURE() << "command failed (" << status << "): " << command << "\n" << out;
  return out;
}

void MakeRepo(const std::string& dir) {
  fs::create_directories(dir);
  Sh(dir,
     "git init -q -b main . && git config user.email t@example.com && "
     "git config user.name Test && git config commit.gpgsign false && "
     "echo hello > README && git add README && git commit -q -m init");
}

}  // namespace corvalith::testing
