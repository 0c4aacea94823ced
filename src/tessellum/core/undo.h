#pragma once
// Undo helpers the editor uses around the core's edits. Main thread.
#include <functional>

#include "platform/undo_manager.h"

namespace vl {

// Runs `block` at once inside one group (nested into any group already open), so every core
// call it makes joins one undo step. Keeps nothing. A text being typed on a canvas of this
// manager is applied first, as its own step.
void performInGroup(platform::UndoManager& undoManager, const std::function<void()>& block);

// Ends what is pending on the canvases of this manager first: live filtering in progress as a
// discard (the hook below), a text being typed applied as its own step (endPendingToolStates),
// so that Undo takes back that text and never an older step while it stays on screen. Then
// undoes one step. False when an explicit group is open, there is nothing to undo, or an action
// reported that its target is gone; the stacks stay consistent either way.
bool undoAndSucceed(platform::UndoManager& undoManager);

// Whether Redo is to be offered: there is a step to redo, and no text with characters is being
// typed on a canvas of this manager. That text is a new edit, which ends what can be redone, as
// any edit does: while it is pending the editor shows Redo disabled.
bool canRedo(const platform::UndoManager& undoManager);

// Ends what is pending as undoAndSucceed does, then redoes one step when one is left. Called
// while canRedo is false because of a text being typed, it applies the text (the newest edit),
// which leaves nothing to redo, and the next Undo takes back the text alone.
void redo(platform::UndoManager& undoManager);

// Set by the live filter: discards the filtering in progress, if any. Empty clears it.
void setLiveFilterDiscardHook(std::function<void()> hook);

}  // namespace vl
