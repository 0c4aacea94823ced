/*
 * Keeps undo steps as groups of actions on two stacks, oldest first. A registration goes into the
 * open group, or into the group being collected while a step is replayed. Closing the outermost
 * group pushes it onto the undo stack if it holds any action. A registration outside any group
 * opens an automatic group, closed by a task queued on the main queue and matched by generation.
 * Replaying pops the top group, runs its actions newest first, and pushes what they register onto
 * the opposite stack, with notifications posted around each transition.
 */
#include "platform/undo_manager.h"

#include <algorithm>

#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/notification_center.h"

namespace platform {

namespace {

// Misuse is reported on the developer console and otherwise ignored, as the platform does.
void warn(const char* text) { log::console(std::string("UndoManager: ") + text); }

// Main thread only, like every manager.
UndoManager::StepWillBeginHandler& stepWillBeginHandler() {
  // One handler for the whole process, shared by every manager.
  static UndoManager::StepWillBeginHandler handler;
  return handler;
}

}  // namespace

// The constructor is private so every manager is owned by a shared_ptr; otherwise weak_from_this
// would be empty and queued automatic closes would never run.
std::shared_ptr<UndoManager> UndoManager::create() { return std::shared_ptr<UndoManager>(new UndoManager()); }

void UndoManager::registerUndo(const void* target, Action action) {
  if (disabled_ > 0 || !action) return;
  // During replay, registrations build the opposite step and leave the redo stack alone, which is
  // how redoing keeps the other redo steps.
  if (replayTarget_) {
    replayTarget_->entries.push_back({target, std::move(action)});
    return;
  }
  if (level_ == 0) {
    if (!groupsByEvent_) {
      warn("undo registration outside any group, with grouping by event off: dropped");
      return;
    }
    beginUndoGrouping();
    automaticOpen_ = true;
    // Each schedule bumps the generation, so only the latest queued close acts.
    scheduleAutomaticClose();
  }
  open_->entries.push_back({target, std::move(action)});
  // A fresh registration outside replay invalidates every redo step.
  redoStack_.clear();
}

void UndoManager::setStepWillBeginHandler(StepWillBeginHandler handler) { stepWillBeginHandler() = std::move(handler); }

void UndoManager::beginUndoGrouping() {
  // Groups opened by actions during replay are only counted: registrations still go to
  // replayTarget_ and no notification is posted.
  if (undoing_ || redoing_) {
    ++replayLevel_;
    return;
  }
  if (level_ == 0 && disabled_ == 0 && !announcingStep_) {
    // A copy: the handler may replace itself while it runs. The steps it makes (the typed text
    // applied) close before this one opens.
    if (auto handler = stepWillBeginHandler()) {
      announcingStep_ = true;
      handler(*this);
      announcingStep_ = false;
      // The handler's registrations opened an automatic group of their own; closing it here makes
      // the pending edit its own step before the new group opens.
      closeAutomaticGroupNow();
    }
  }
  if (level_ == 0) open_ = Group{};
  ++level_;
  post(kUndoManagerDidOpenUndoGroupNotification);
}

void UndoManager::endUndoGrouping() {
  if (undoing_ || redoing_) {
    if (replayLevel_ > 0) --replayLevel_;
    return;
  }
  if (level_ == 0) {
    warn("endUndoGrouping without an open group");
    return;
  }
  // Only the outermost end announces the close; nested ends just decrement.
  if (level_ == 1) post(kUndoManagerWillCloseUndoGroupNotification);
  if (--level_ == 0) closeGroup();
}

void UndoManager::closeGroup() {
  Group group = std::move(*open_);
  open_.reset();
  automaticOpen_ = false;
  // Recorded before did-close is posted so observers can tell an empty, dropped group from a new
  // step.
  closedGroupWasEmpty_ = group.entries.empty();
  if (!group.entries.empty()) {
    undoStack_.push_back(std::move(group));
    trimToLevels();
  }
  post(kUndoManagerDidCloseUndoGroupNotification);
}

void UndoManager::scheduleAutomaticClose() {
  // Example: a registration queues generation 1, undo closes that group, and a second registration
  // in the same turn queues generation 2; the first task then skips and the second closes.
  const std::uint64_t generation = ++automaticGeneration_;
  std::weak_ptr<UndoManager> weak = weak_from_this();
  MainQueue::shared()->async([weak, generation] {
    if (auto manager = weak.lock()) {
      if (manager->automaticGeneration_ == generation) manager->closeAutomaticGroup();
    }
  });
}

void UndoManager::closeAutomaticGroup() {
  if (!automaticOpen_) return;
  // An explicit group opened inside the automatic one is still open, so nothing is closed here.
  if (level_ != 1) {
    warn("an explicit undo group is still open at the end of the event; the step stays open");
    return;
  }
  endUndoGrouping();
}

void UndoManager::closeAutomaticGroupNow() {
  if (automaticOpen_ && level_ == 1 && !undoing_ && !redoing_) endUndoGrouping();
}

void UndoManager::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void UndoManager::performInGroup(const std::function<void()>& block) {
  beginUndoGrouping();
  if (block) block();
  endUndoGrouping();
}

// An open group with entries counts, because undo closes the automatic group before undoing.
bool UndoManager::canUndo() const { return !undoStack_.empty() || (open_ && !open_->entries.empty()); }

bool UndoManager::canRedo() const { return !redoStack_.empty(); }

void UndoManager::undo() { (void)undoAndSucceed(); }

bool UndoManager::undoAndSucceed() {
  if (undoing_ || redoing_) return false;
  // Only the automatic group open alone is closed first; an explicit group refuses the undo.
  if (level_ > 0) {
    if (!(automaticOpen_ && level_ == 1)) {
      warn("undo with an explicit undo group open: nothing undone");
      return false;
    }
    endUndoGrouping();
  }
  if (undoStack_.empty()) return false;
  post(kUndoManagerWillUndoChangeNotification);
  const bool succeeded = replay(undoStack_, redoStack_, true);
  post(kUndoManagerDidUndoChangeNotification);
  return succeeded;
}

void UndoManager::redo() {
  if (undoing_ || redoing_) return;
  if (level_ > 0) {
    if (!(automaticOpen_ && level_ == 1)) {
      warn("redo with an explicit undo group open: nothing redone");
      return;
    }
    endUndoGrouping();
  }
  if (redoStack_.empty()) return;
  post(kUndoManagerWillRedoChangeNotification);
  replay(redoStack_, undoStack_, false);
  post(kUndoManagerDidRedoChangeNotification);
}

bool UndoManager::replay(std::vector<Group>& from, std::vector<Group>& to, bool undoing) {
  // The callers check that `from` is not empty before calling.
  Group group = std::move(from.back());
  from.pop_back();
  // The collected step keeps the name, and setActionName during replay renames it.
  Group collected{{}, group.actionName};
  (undoing ? undoing_ : redoing_) = true;
  replayTarget_ = &collected;
  replayLevel_ = 0;
  actionFailed_ = false;
  // Newest first, stopping after a failing action: with entries e0 and e1, e1 runs, and if it
  // fails e0 is skipped while the popped group is not put back.
  for (auto it = group.entries.rbegin(); it != group.entries.rend() && !actionFailed_; ++it) it->action();
  replayTarget_ = nullptr;
  (undoing ? undoing_ : redoing_) = false;
  // `to` may have been changed by an action (removeAllActions); it is still the right stack.
  if (!collected.entries.empty()) {
    // If nothing was registered, the step leaves both stacks.
    to.push_back(std::move(collected));
    trimToLevels();
  }
  return !actionFailed_;
}

void UndoManager::failCurrentAction() {
  if (undoing_ || redoing_) actionFailed_ = true;
}

void UndoManager::setLevelsOfUndo(std::size_t levels) {
  levels_ = levels;
  trimToLevels();
}

void UndoManager::trimToLevels() {
  if (levels_ == 0) return;
  for (auto* stack : {&undoStack_, &redoStack_}) {
    // Keeps the newest: with 3 levels and 5 groups, the oldest 2 are erased, on each stack.
    if (stack->size() > levels_) stack->erase(stack->begin(), stack->end() - static_cast<std::ptrdiff_t>(levels_));
  }
}

void UndoManager::removeAllActions() {
  undoStack_.clear();
  redoStack_.clear();
  // An open group stays open, only emptied.
  if (open_) open_->entries.clear();
}

void UndoManager::removeAllActions(const void* target) {
  auto strip = [target](Group& group) {
    auto& entries = group.entries;
    entries.erase(std::remove_if(entries.begin(), entries.end(), [target](const Entry& e) { return e.target == target; }),
                  entries.end());
  };
  for (auto* stack : {&undoStack_, &redoStack_}) {
    for (auto& group : *stack) strip(group);
    // Groups left empty by stripping are removed so no empty step remains.
    stack->erase(std::remove_if(stack->begin(), stack->end(), [](const Group& g) { return g.entries.empty(); }),
                 stack->end());
  }
  if (open_) strip(*open_);
}

void UndoManager::enableUndoRegistration() {
  // The counter never goes below zero on an unmatched enable.
  if (disabled_ == 0) {
    warn("enableUndoRegistration without a matching disable");
    return;
  }
  --disabled_;
}

void UndoManager::setActionName(std::string name) {
  // While undoing or redoing, the name is the step being built's: never the step below the one
  // undone, which an undo action that names its redo would otherwise rename.
  if (replayTarget_) {
    replayTarget_->actionName = std::move(name);
  } else if (open_) {
    open_->actionName = std::move(name);
  } else if (!undoStack_.empty()) {
    undoStack_.back().actionName = std::move(name);
  }
}

std::string UndoManager::undoActionName() const {
  // An open group with entries comes first, matching canUndo.
  if (open_ && !open_->entries.empty()) return open_->actionName;
  return undoStack_.empty() ? std::string() : undoStack_.back().actionName;
}

std::string UndoManager::redoActionName() const {
  return redoStack_.empty() ? std::string() : redoStack_.back().actionName;
}

}  // namespace platform
