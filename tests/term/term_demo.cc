// The demo model on the real terminal, for the end-to-end tests that need
// a process of its own (signals, crashes, exit paths).
#include <cstdio>

#include "demo_model.h"

int main() {
  corvalith::term::testing::DemoModel model;
  auto result = corvalith::term::Run(model, corvalith::term::Options{});
  if (!result) {
    std::fprintf(stderr, "TUI error: %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("demo ended\n");
  return 0;
}
