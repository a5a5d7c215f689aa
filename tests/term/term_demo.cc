// The demo model on the real terminal, for the end-to-end tests that need
// a process of its own (signals, crashes, exit paths). With the arguments
// "attach PROGRAM ARGS...", the key a attaches to that program; with
// "return-on-signal", a shutdown signal makes Run return, and the demo
// prints which signal before it ends by that signal; with "focus-reports",
// the terminal reports focus changes.
#include <cstdio>
#include <string>

#include "demo_model.h"

int main(int argc, char** argv) {
  corvalith::term::testing::DemoModel model;
  if (argc > 2 && std::string(argv[1]) == "attach") model.AttachArgv.assign(argv + 2, argv + argc);
  corvalith::term::Options options;
  options.ReturnOnSignal = argc == 2 && std::string(argv[1]) == "return-on-signal";
  options.FocusReports = argc == 2 && std::string(argv[1]) == "focus-reports";
  auto result = corvalith::term::Run(model, options);
  if (!result) {
    if (auto sig = corvalith::term::EndedBySignal(result.error())) {
      std::printf("demo returned on signal %d\n", *sig);
      std::fflush(stdout);
      corvalith::term::ExitBySignal(*sig);
    }
    std::fprintf(stderr, "TUI error: %s\n", result.error().Message().c_str());
    return 1;
  }
  std::printf("demo ended\n");
  return 0;
}
