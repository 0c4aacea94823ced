#include "tessellum/core/undo.h"

#include "tessellum/core/tools/tool.h"

namespace vl {

namespace {
// Main thread only, like every caller.
std::function<void()>& liveFilterDiscardHook() {
  static std::function<void()> hook;
  return hook;
}

// What is being edited on the manager's canvases and is no step yet ends before the manager is
// asked for one.
void endPendingEdits(platform::UndoManager& undoManager) {
  // A copy: the hook may replace itself while it runs.
  if (auto hook = liveFilterDiscardHook()) hook();
  endPendingToolStates(undoManager);
}
}  // namespace

void performInGroup(platform::UndoManager& undoManager, const std::function<void()>& block) {
  endPendingToolStates(undoManager);
  undoManager.performInGroup(block);
}

bool undoAndSucceed(platform::UndoManager& undoManager) {
  endPendingEdits(undoManager);
  return undoManager.undoAndSucceed();
}

bool canRedo(const platform::UndoManager& undoManager) {
  return undoManager.canRedo() && !hasPendingToolStep(undoManager);
}

void redo(platform::UndoManager& undoManager) {
  endPendingEdits(undoManager);
  if (undoManager.canRedo()) undoManager.redo();
}

void setLiveFilterDiscardHook(std::function<void()> hook) { liveFilterDiscardHook() = std::move(hook); }

}  // namespace vl
