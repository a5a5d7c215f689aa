// corvalith: runs coding agents side by side, each in a git worktree and a
// tmux session of its own.
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  int status = corvalith::cli::Main(args, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return status;
}
