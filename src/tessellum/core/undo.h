#pragma once
// Undo helpers the editor uses around the core's edits. Main thread.
#include <functional>

#include "platform/undo_manager.h"

namespace vl {

// Runs `block` at once inside one group (nested into any group already open), so every core
// call it makes joins one undo step. Keeps nothing.
void performInGroup(platform::UndoManager& undoManager, const std::function<void()>& block);

// Ends any live filtering in progress as a discard (the hook below), then undoes one step.
// False when an explicit group is open, there is nothing to undo, or an action reported that
// its target is gone; the stacks stay consistent either way.
bool undoAndSucceed(platform::UndoManager& undoManager);

// Set by the live filter: discards the filtering in progress, if any. Empty clears it.
void setLiveFilterDiscardHook(std::function<void()> hook);

}  // namespace vl
