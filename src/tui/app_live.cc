// The live side of the monitor: what the tabs show for the selected
// instance (its agent's pane, its diff, its shell), attaching to its
// sessions, scrolling, and the one-line messages in the hint bar. Every
// tmux and git call that feeds a tab runs in a background command; only
// attaching checks its session on the event loop, just before it hands the
// terminal over.
#include <algorithm>

#include "base/strings.h"
#include "style/style.h"
#include "tui/app.h"
#include "tui/diffview.h"
#include "tui/fit.h"
#include "tui/styles.h"
#include "worktree/changes.h"

namespace corvalith::tui {

namespace {

// The instance's shell session (agent session `session`), started in its
// worktree `dir` when it does not run yet.
Expected<std::string> EnsureShellSession(const tmux::Manager& tm, const Context& ctx,
                                         const std::string& session, const std::string& dir) {
  std::string target = tmux::TerminalSessionName(session);
  auto has = tm.HasSession(ctx, target);
  if (!has) return Fail(has.error());
  if (!*has) {
    if (auto made = tm.CreateShellSession(ctx, target, dir); !made) return Fail(made.error());
  }
  return target;
}

}  // namespace

term::Cmd App::refreshLive(bool force) {
  session::InstancePtr inst = instanceList->Selected();
  if (inst != liveFor) {
    // Another instance: its texts start empty and at their end.
    liveFor = inst;
    previewText.clear();
    diffText.clear();
    terminalText.clear();
    scroll = 0;
    lastDiff = {};
    fitTabs();
  }
  if (!inst || pending.count(inst.get()) != 0 || overlay->IsActive()) return {};

  const auto now = std::chrono::steady_clock::now();
  switch (activeTab) {
    case TabPreview:
    case TabTerminal:
      if (captureInFlight) return {};
      if (inst->Status == session::StatusPaused || inst->Status == session::StatusDone) return {};
      captureInFlight = true;
      return captureCmd(inst, activeTab);
    case TabDiff:
      if (diffInFlight || inst->WorktreePath.empty()) return {};
      // A checked-out instance has no worktree left to compare.
      if (!DirectoryExists(inst->WorktreePath)) {
        diffText.clear();
        fitTabs();
        return {};
      }
      if (!force && now - lastDiff < kDiffPeriod) return {};
      diffInFlight = true;
      lastDiff = now;
      return diffCmd(inst);
  }
  return {};
}

term::Cmd App::captureCmd(const session::InstancePtr& inst, Tab tab) const {
  auto tm = tmuxMgr;
  std::string session = inst->TmuxSession;
  std::string dir = inst->WorktreePath;
  return [tm, inst, tab, session, dir]() -> term::Msg {
    const Context ctx = Context::Background();
    liveTextMsg msg{inst, tab, "", std::nullopt};
    std::string target = tab == TabTerminal ? tmux::TerminalSessionName(session) : session;
    auto text = tm->CapturePane(ctx, target);
    if (!text && tab == TabTerminal) {
      // The shell session is started the first time its tab is shown.
      auto started = EnsureShellSession(*tm, ctx, session, dir);
      if (!started) {
        msg.err = started.error();
        return msg;
      }
      text = tm->CapturePane(ctx, *started);
    }
    if (text) {
      msg.text = std::move(*text);
    } else {
      msg.err = text.error();
    }
    return msg;
  };
}

term::Cmd App::diffCmd(const session::InstancePtr& inst) const {
  auto ex = executor;
  std::string root = projectRoot;
  std::string dir = inst->WorktreePath;
  style::Profile p = profile;
  return [ex, inst, root, dir, p]() -> term::Msg {
    liveTextMsg msg{inst, TabDiff, "", std::nullopt};
    auto diff = worktree::Diff(Context::Background(), *ex, root, dir);
    if (diff) {
      msg.text = FormatDiff(*diff, p);
    } else {
      msg.err = diff.error();
    }
    return msg;
  };
}

void App::applyLiveText(const liveTextMsg& msg) {
  if (msg.tab == TabDiff) {
    diffInFlight = false;
  } else {
    captureInFlight = false;
  }
  if (msg.inst != liveFor) return;  // the selection moved on meanwhile
  if (msg.err) {
    // A session that has gone away is the session check's business (the
    // row turns paused); other failures are worth a word.
    const std::string what = msg.tab == TabDiff ? "diff" : "capture";
    if (bottomMenu->Message().rfind(what, 0) != 0) showError(what, *msg.err);
    return;
  }
  std::string& text = msg.tab == TabPreview ? previewText
                      : msg.tab == TabDiff  ? diffText
                                            : terminalText;
  text = msg.text;
  fitTabs();
}

void App::fitTabs() {
  const bool scrolls = activeTab == TabPreview || activeTab == TabDiff;
  auto fit = [&](const std::string& text, Tab tab) {
    // The tab bar takes two of the panel's lines.
    Fitted f = FitText(text, tabContent->Width(), tabContent->Height() - 2,
                       tab == activeTab && scrolls ? scroll : 0);
    if (tab == activeTab && scrolls) scroll = f.scroll;
    return f.text;
  };
  // With an instance selected its pane is shown, even when empty: the
  // "select an instance" placeholder is for when there is none.
  std::string preview = fit(previewText, TabPreview);
  if (preview.empty() && liveFor) {
    preview = liveFor->Status == session::StatusPaused
                  ? "The agent of " + liveFor->Title + " is not running; r resumes it."
                  : " ";
  }
  tabContent->SetPreview(preview);
  tabContent->SetDiff(fit(diffText, TabDiff));
  tabContent->SetTerminal(fit(terminalText, TabTerminal));
}

void App::scrollBy(int lines) {
  if (activeTab != TabPreview && activeTab != TabDiff) return;
  scroll = std::max(0, scroll + lines);
  fitTabs();
}

term::Cmd App::open() {
  session::InstancePtr inst = instanceList->Selected();
  if (!inst || overlay->IsActive()) return {};
  if (pending.count(inst.get()) != 0) {
    showMessage(inst->Title + " is still starting", MessageKind::Info);
    return {};
  }
  if (inst->Status == session::StatusPaused) {
    showMessage(inst->Title + " is paused; r resumes it.", MessageKind::Info);
    return {};
  }
  const Context ctx = Context::Background();
  std::string target = inst->TmuxSession;
  if (activeTab == TabTerminal) {
    auto started = EnsureShellSession(*tmuxMgr, ctx, inst->TmuxSession, inst->WorktreePath);
    if (!started) {
      showError("open terminal", started.error());
      return {};
    }
    target = *started;
  } else {
    auto has = tmuxMgr->HasSession(ctx, target);
    if (!has) {
      showError("attach", has.error());
      return {};
    }
    if (!*has) {
      showMessage("The session of " + inst->Title + " has ended; r resumes it.",
                  MessageKind::Error);
      return {};
    }
  }
  return term::AttachProcess(tmux::AttachArgs(target), [](Expected<int> done) -> term::Msg {
    attachDoneMsg msg;
    if (!done) msg.err = done.error();
    return msg;
  });
}

void App::showMessage(const std::string& text, MessageKind kind) {
  bottomMenu->SetMessage(text, kind);
  messageUntil = std::chrono::steady_clock::now() + kMessageTime;
}

void App::showError(const std::string& what, const Error& err) {
  const std::string text = what + ": " + std::string(TrimTrailingSpace(err.Message()));
  // A text that does not fit on the bar (or runs over several lines) gets a
  // dialog of its own.
  if (width > 0 &&
      (text.find('\n') != std::string::npos || static_cast<int>(text.size()) > width - 2)) {
    if (!overlay->IsActive()) {
      overlay->Show(OverlayMessage, "Failed: " + what, text);
      return;
    }
  }
  showMessage(text, MessageKind::Error);
}

}  // namespace corvalith::tui
