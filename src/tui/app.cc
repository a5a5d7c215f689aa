#include "tui/app.h"

#include <algorithm>
#include <utility>

#include "tui/keyhandler.h"
#include "tui/layout.h"

namespace corvalith::tui {

std::shared_ptr<App> NewApp(const std::string& projectRoot, const std::string& program) {
  AppDeps deps;
  deps.executor = std::make_shared<exec::RealExecutor>();
  deps.profile = style::DetectProfile();
  return NewApp(projectRoot, program, deps);
}

std::shared_ptr<App> NewApp(const std::string& projectRoot, const std::string& program,
                            const AppDeps& deps) {
  auto app = std::make_shared<App>();
  app->executor = deps.executor;
  app->tmuxMgr = tmux::NewManager(deps.executor);
  app->wtMgr = worktree::NewManager(deps.executor);
  app->sessionMgr = session::NewManager(app->tmuxMgr, app->wtMgr);
  app->store = session::NewStore(deps.storePath);
  app->instanceList = NewInstanceList();
  app->tabContent = NewTabContent();
  app->bottomMenu = NewBottomMenu();
  app->overlay = NewOverlay();
  app->projectRoot = projectRoot;
  app->program = program;
  app->profile = deps.profile;
  return app;
}

term::Cmd tickCmd() {
  return term::Tick(kTickPeriod, [](std::chrono::system_clock::time_point at) -> term::Msg {
    return tickMsg{at};
  });
}

term::Cmd App::Init() { return term::Batch({tickCmd(), sessionsCmd()}); }

term::Cmd App::Update(const term::Msg& msg) {
  if (const auto* created = std::any_cast<instanceCreatedMsg>(&msg)) {
    handleCreated(*created);
    return refreshLive(true);
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) {
    // A message stays until the next key.
    bottomMenu->ClearMessage();
    return handleKey(*key);
  }
  if (const auto* mouse = std::any_cast<term::MouseMsg>(&msg)) return handleMouse(*mouse);
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    width = size->Width;
    height = size->Height;
    updateLayout();
    fitTabs();
    return {};
  }
  if (std::any_cast<tickMsg>(&msg) != nullptr) {
    if (bottomMenu->HasMessage() && std::chrono::steady_clock::now() >= messageUntil) {
      bottomMenu->ClearMessage();
    }
    return term::Batch({tickCmd(), refreshLive(false), sessionsCmd()});
  }
  if (const auto* live = std::any_cast<liveTextMsg>(&msg)) {
    applyLiveText(*live);
    return {};
  }
  if (const auto* sessions = std::any_cast<sessionsMsg>(&msg)) {
    applySessions(*sessions);
    return {};
  }
  if (const auto* flow = std::any_cast<workflowMsg>(&msg)) {
    applyWorkflow(*flow);
    return refreshLive(true);
  }
  if (const auto* question = std::any_cast<questionMsg>(&msg)) {
    applyQuestion(*question);
    return {};
  }
  if (const auto* attached = std::any_cast<attachDoneMsg>(&msg)) {
    if (attached->err) showError("attach", *attached->err);
    return refreshLive(true);
  }
  return {};
}

void App::handleCreated(const instanceCreatedMsg& msg) {
  if (!msg.inst) return;
  const bool wasPending = pending.erase(msg.inst.get()) > 0;
  auto it = std::find(instances.begin(), instances.end(), msg.inst);
  if (msg.err) {
    // The row shown while it started goes away again, and the user learns
    // why.
    if (it != instances.end()) eraseInstance(msg.inst);
    showError("create " + msg.inst->Title, *msg.err);
    return;
  }
  if (!wasPending || it == instances.end()) {
    instances.push_back(msg.inst);
    it = std::prev(instances.end());
  }
  liveSince[msg.inst.get()] = std::chrono::steady_clock::now();
  setInstances();
  selectedIndex = static_cast<int>(it - instances.begin());
  instanceList->SetSelected(selectedIndex);
  save();
}

term::Cmd App::handleKey(const term::KeyMsg& key) {
  const KeyAction action = MapKey(key.Name, overlay->IsActive(), overlay->Active);
  switch (action) {
    case ActionQuit:
      quitting = true;
      return term::Quit();
    case ActionSwitchTab:
      return nextTab();
    case ActionNavigateDown:
      return select(selectedIndex + 1);
    case ActionNavigateUp:
      return select(selectedIndex > 0 ? selectedIndex - 1 : selectedIndex);
    case ActionHelp:
      if (overlay->IsActive() && overlay->Active == OverlayHelp) {
        overlay->Hide();
      } else {
        overlay->Show(OverlayHelp, "", "");
      }
      break;
    case ActionCancel:
    case ActionConfirmNo:
      overlay->Hide();
      confirmKind = Confirm::None;
      confirmTarget.reset();
      break;
    case ActionNew:
      overlay->Show(OverlayTextInput, "New Instance", "Enter instance name:");
      break;
    case ActionKill:
      if (auto inst = instanceList->Selected()) {
        if (pending.count(inst.get()) != 0) {
          showMessage(inst->Title + " is still starting", MessageKind::Info);
          break;
        }
        confirmKind = Confirm::Kill;
        confirmTarget = inst;
        overlay->Show(OverlayConfirmation, "Kill Instance", "Kill '" + inst->Title + "'?");
      }
      break;
    case ActionTextInput:
      if (overlay->Active == OverlayTextInput && !key.Text.empty()) {
        overlay->InputValue += key.Text;
      }
      break;
    case ActionBackspace:
      if (overlay->Active == OverlayTextInput && !overlay->InputValue.empty()) {
        overlay->InputValue.pop_back();
      }
      break;
    case ActionConfirmYes:
      return confirm();
    case ActionOpen:
      return open();
    case ActionScrollUp:
      scrollBy(1);
      break;
    case ActionScrollDown:
      scrollBy(-1);
      break;
    case ActionPush:
      return askPush();
    case ActionCheckout:
      return askCheckout();
    case ActionResume:
      return resume();
    default:
      break;
  }
  return {};
}

term::Cmd App::confirm() {
  switch (overlay->Active) {
    case OverlayTextInput: {
      std::string name = overlay->InputValue;
      if (name.empty()) return {};
      overlay->Hide();
      return createInstance(name);
    }
    case OverlayConfirmation: {
      session::InstancePtr inst = confirmTarget;
      if (!inst) return {};
      const Confirm kind = confirmKind;
      overlay->Hide();
      confirmKind = Confirm::None;
      confirmTarget.reset();
      if (kind == Confirm::Push) return pushCmd(inst);
      if (kind == Confirm::Checkout) return checkoutCmd(inst);
      kill(inst);
      return refreshLive(true);
    }
    case OverlayMessage:
      overlay->Hide();
      return {};
    default:
      return {};
  }
}

void App::kill(const session::InstancePtr& inst) {
  const Context ctx = Context::Background();
  (void)sessionMgr->Kill(ctx, inst, projectRoot, true);
  // The instance's shell session goes with it.
  (void)tmuxMgr->Kill(ctx, tmux::TerminalSessionName(inst->TmuxSession));
  liveSince.erase(inst.get());
  removeInstance(inst);
}

term::Cmd App::handleMouse(const term::MouseMsg& mouse) {
  if (overlay->IsActive()) return {};
  if (mouse.X < LeftWidth(width)) {
    std::optional<int> index = instanceList->IndexAtRow(mouse.Y - 1);
    if (index && *index >= 0 && *index < static_cast<int>(instances.size())) return select(*index);
    return {};
  }
  if (mouse.Y <= 2) return nextTab();
  return {};
}

term::Cmd App::select(int index) {
  const int before = selectedIndex;
  instanceList->SetSelected(index);
  selectedIndex = instanceList->SelectedIndex();
  if (selectedIndex == before) return {};
  return refreshLive(true);
}

term::Cmd App::nextTab() {
  activeTab = static_cast<Tab>((static_cast<int>(activeTab) + 1) % 3);
  tabContent->SetActiveTab(activeTab);
  scroll = 0;
  fitTabs();
  return refreshLive(true);
}

void App::setInstances() {
  instanceList->SetInstances(instances);
  instanceList->SetBusy(busy);
}

void App::save() {
  // Instances still starting are not saved: they may never exist.
  if (pending.empty()) {
    (void)store->Save(instances);
    return;
  }
  std::vector<session::InstancePtr> settled;
  for (const auto& inst : instances) {
    if (pending.count(inst.get()) == 0) settled.push_back(inst);
  }
  (void)store->Save(settled);
}

term::Cmd App::createInstance(const std::string& name) {
  // Only values that never change after NewApp are captured, so the task
  // never touches the App itself.
  auto mgr = sessionMgr;
  std::string root = projectRoot;
  std::string prog = program.empty() ? kDefaultProgram : program;
  session::InstancePtr inst = mgr->Create(name, "", name, prog);
  // The row shows at once, with the loading glyph, until the start is done.
  pending.insert(inst.get());
  instances.push_back(inst);
  setInstances();
  return [mgr, root, name, inst]() -> term::Msg {
    auto started = mgr->Start(Context::Background(), inst, root, name, kStartupDelay);
    instanceCreatedMsg msg{inst, std::nullopt};
    if (!started) msg.err = started.error();
    return msg;
  };
}

void App::eraseInstance(const session::InstancePtr& inst) {
  for (auto it = instances.begin(); it != instances.end(); ++it) {
    if (*it == inst) {
      instances.erase(it);
      break;
    }
  }
  setInstances();
  const int size = static_cast<int>(instances.size());
  if (selectedIndex >= size && selectedIndex > 0) selectedIndex = size - 1;
  instanceList->SetSelected(selectedIndex);
}

void App::removeInstance(const session::InstancePtr& inst) {
  eraseInstance(inst);
  save();
}

void App::updateLayout() {
  ApplyLayout(width, height, *instanceList, *tabContent, *bottomMenu, *overlay);
}

std::string App::View() {
  return ComposeView(width, height, quitting, *instanceList, *tabContent, *bottomMenu, *overlay,
                     profile);
}

Expected<void> Run(const std::string& projectRoot, const std::string& program) {
  std::shared_ptr<App> app = NewApp(projectRoot, program);
  auto loaded = app->store->Load();
  if (loaded && !loaded->empty()) {
    app->instances = *loaded;
    app->instanceList->SetInstances(app->instances);
  }
  term::Options options;
  options.AltScreen = true;
  options.MouseCellMotion = true;
  return term::Run(*app, options);
}

}  // namespace corvalith::tui
