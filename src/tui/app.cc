#include "tui/app.h"

#include <utility>

#include "tmux/session.h"
#include "tui/keyhandler.h"
#include "tui/layout.h"
#include "worktree/worktree.h"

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
  auto tmuxMgr = tmux::NewManager(deps.executor);
  auto wtMgr = worktree::NewManager(deps.executor);
  app->sessionMgr = session::NewManager(tmuxMgr, wtMgr);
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

term::Cmd App::Init() { return tickCmd(); }

term::Cmd App::Update(const term::Msg& msg) {
  if (const auto* created = std::any_cast<instanceCreatedMsg>(&msg)) {
    if (created->err || !created->inst) return {};
    instances.push_back(created->inst);
    instanceList->SetInstances(instances);
    selectedIndex = static_cast<int>(instances.size()) - 1;
    instanceList->SetSelected(selectedIndex);
    save();
    return {};
  }
  if (const auto* key = std::any_cast<term::KeyMsg>(&msg)) return handleKey(*key);
  if (const auto* mouse = std::any_cast<term::MouseMsg>(&msg)) {
    handleMouse(*mouse);
    return {};
  }
  if (const auto* size = std::any_cast<term::WindowSizeMsg>(&msg)) {
    width = size->Width;
    height = size->Height;
    updateLayout();
    return {};
  }
  if (std::any_cast<tickMsg>(&msg) != nullptr) return tickCmd();
  return {};
}

term::Cmd App::handleKey(const term::KeyMsg& key) {
  const KeyAction action = MapKey(key.Name, overlay->IsActive(), overlay->Active);
  switch (action) {
    case ActionQuit:
      quitting = true;
      return term::Quit();
    case ActionSwitchTab:
      nextTab();
      break;
    case ActionNavigateDown:
      select(selectedIndex + 1);
      break;
    case ActionNavigateUp:
      select(selectedIndex > 0 ? selectedIndex - 1 : selectedIndex);
      break;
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
      killTarget.reset();
      break;
    case ActionNew:
      overlay->Show(OverlayTextInput, "New Instance", "Enter instance name:");
      break;
    case ActionKill:
      if (auto inst = instanceList->Selected()) {
        killTarget = inst;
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
      session::InstancePtr inst = killTarget;
      if (!inst) return {};
      overlay->Hide();
      killTarget.reset();
      (void)sessionMgr->Kill(Context::Background(), inst, projectRoot, true);
      removeInstance(inst);
      return {};
    }
    default:
      return {};
  }
}

void App::handleMouse(const term::MouseMsg& mouse) {
  if (overlay->IsActive()) return;
  if (mouse.X < LeftWidth(width)) {
    std::optional<int> index = instanceList->IndexAtRow(mouse.Y - 1);
    if (index && *index >= 0 && *index < static_cast<int>(instances.size())) select(*index);
    return;
  }
  if (mouse.Y <= 2) nextTab();
}

void App::select(int index) {
  instanceList->SetSelected(index);
  selectedIndex = instanceList->SelectedIndex();
}

void App::nextTab() {
  activeTab = static_cast<Tab>((static_cast<int>(activeTab) + 1) % 3);
  tabContent->SetActiveTab(activeTab);
}

void App::save() { (void)store->Save(instances); }

term::Cmd App::createInstance(const std::string& name) const {
  // Only values that never change after NewApp are captured, so the task
  // never touches the App itself.
  auto mgr = sessionMgr;
  std::string root = projectRoot;
  std::string prog = program.empty() ? kDefaultProgram : program;
  return [mgr, root, prog, name]() -> term::Msg {
    session::InstancePtr inst = mgr->Create(name, "", name, prog);
    auto started = mgr->Start(Context::Background(), inst, root, name, kStartupDelay);
    instanceCreatedMsg msg{inst, std::nullopt};
    if (!started) msg.err = started.error();
    return msg;
  };
}

void App::removeInstance(const session::InstancePtr& inst) {
  for (auto it = instances.begin(); it != instances.end(); ++it) {
    if (*it == inst) {
      instances.erase(it);
      break;
    }
  }
  instanceList->SetInstances(instances);
  const int size = static_cast<int>(instances.size());
  if (selectedIndex >= size && selectedIndex > 0) selectedIndex = size - 1;
  instanceList->SetSelected(selectedIndex);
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
