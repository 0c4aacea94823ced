#include "tessellum/core/undo.h"

namespace vl {

namespace {
// Main thread only, like every caller.
std::function<void()>& liveFilterDiscardHook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void performInGroup(platform::UndoManager& undoManager, const std::function<void()>& block) {
  undoManager.performInGroup(block);
}

bool undoAndSucceed(platform::UndoManager& undoManager) {
  // A copy: the hook may replace itself while it runs.
  if (auto hook = liveFilterDiscardHook()) hook();
  return undoManager.undoAndSucceed();
}

void setLiveFilterDiscardHook(std::function<void()> hook) { liveFilterDiscardHook() = std::move(hook); }

}  // namespace vl
