// The demo model on the real terminal, for the end-to-end tests that need
// a process of its own (signals, crashes, exit paths). With the arguments
// "attach PROGRAM ARGS...", the key a attaches to that program.
#include <cstdio>
#include <string>

#include "demo_model.h"

int main(int argc, char** argv) {
  corvalith::term::testing::DemoModel model;
  if (argc > 2 && std::string(argv[1]) == "attach") model.attach_argv.assign(argv + 2, argv + argc);
  auto result = corvalith::term::Run(model, corvalith::term::Options{});
  if (!result) {
    std::fprintf(stderr, "TUI error: %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("demo ended\n");
  return 0;
}
