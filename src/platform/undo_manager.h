#pragma once
// The undo manager: groups of undo actions, undone and redone as steps. Main thread only.
//
// With groupsByEvent on (the default), a registration made outside any group opens an automatic
// group that closes at the end of the current main-queue turn, so everything one event does is
// one step. Undoing runs the top group's actions in reverse; whatever they register meanwhile
// becomes the redo step, and redoing likewise makes the undo step again.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Posted on the default notification centre with the manager as object.
inline constexpr const char* kUndoManagerDidOpenUndoGroupNotification = "NSUndoManagerDidOpenUndoGroupNotification";
inline constexpr const char* kUndoManagerWillCloseUndoGroupNotification = "NSUndoManagerWillCloseUndoGroupNotification";
inline constexpr const char* kUndoManagerDidCloseUndoGroupNotification = "NSUndoManagerDidCloseUndoGroupNotification";
inline constexpr const char* kUndoManagerWillUndoChangeNotification = "NSUndoManagerWillUndoChangeNotification";
inline constexpr const char* kUndoManagerDidUndoChangeNotification = "NSUndoManagerDidUndoChangeNotification";
inline constexpr const char* kUndoManagerWillRedoChangeNotification = "NSUndoManagerWillRedoChangeNotification";
inline constexpr const char* kUndoManagerDidRedoChangeNotification = "NSUndoManagerDidRedoChangeNotification";

class UndoManager : public std::enable_shared_from_this<UndoManager> {
 public:
  using Action = std::function<void()>;

  static std::shared_ptr<UndoManager> create();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // Records `action` as the undo of what the caller just did. `target` identifies who the action
  // belongs to, for removeAllActions(target); the manager never dereferences it.
  void registerUndo(const void* target, Action action);

  void beginUndoGrouping();
  void endUndoGrouping();

  // What is still being edited with a manager and is no step yet (a text being typed) becomes a
  // step of its own before the manager begins a new one, never a part of it: `handler` is called
  // with the manager each time a step is about to begin (the outermost group opens, by
  // beginUndoGrouping or by a registration outside any group), whichever command registers it;
  // never while undoing or redoing, while registration is off, or for the steps the handler makes
  // itself. One for the process, set by the drawing core, which owns what is being edited; empty
  // clears it. Main thread.
  using StepWillBeginHandler = std::function<void(UndoManager&)>;
  static void setStepWillBeginHandler(StepWillBeginHandler handler);
  int groupingLevel() const { return level_; }
  void setGroupsByEvent(bool groupsByEvent) { groupsByEvent_ = groupsByEvent; }
  bool groupsByEvent() const { return groupsByEvent_; }
  // Runs `block` inside its own group (nested into any open one).
  void performInGroup(const std::function<void()>& block);
  // Closes now the group a registration of this event opened by itself, when it is the only one
  // open, so that its step counts before the event ends; nothing otherwise.
  void closeAutomaticGroupNow();

  bool canUndo() const;
  bool canRedo() const;
  void undo();
  void redo();
  // Undoes and says whether it worked: false with an explicit group open, with nothing to undo,
  // or when an action called failCurrentAction.
  bool undoAndSucceed();
  // Called by an undo or redo action that could not do its work: the step stops there.
  void failCurrentAction();

  // How many steps are kept (0: no limit, the default); the oldest go first.
  void setLevelsOfUndo(std::size_t levels);
  std::size_t levelsOfUndo() const { return levels_; }

  void removeAllActions();
  void removeAllActions(const void* target);

  void disableUndoRegistration() { ++disabled_; }
  void enableUndoRegistration();
  bool isUndoRegistrationEnabled() const { return disabled_ == 0; }
  bool isUndoing() const { return undoing_; }
  bool isRedoing() const { return redoing_; }

  // Inside an observer of the did-close notification: whether the group just closed held no
  // action (and so was dropped rather than becoming an undo step).
  bool closedGroupWasEmpty() const { return closedGroupWasEmpty_; }

  // Kept with the step being built (or the last one); shown nowhere.
  void setActionName(std::string name);
  std::string undoActionName() const;
  std::string redoActionName() const;

 private:
  struct Entry {
    const void* target;
    Action action;
  };
  struct Group {
    std::vector<Entry> entries;
    std::string actionName;
  };

  UndoManager() = default;

  void post(const char* name);
  void scheduleAutomaticClose();
  void closeAutomaticGroup();
  void closeGroup();
  void trimToLevels();
  // Runs the top group of `from` in reverse; what it registers goes to `to`.
  bool replay(std::vector<Group>& from, std::vector<Group>& to, bool undoing);

  std::vector<Group> undoStack_;  // oldest first
  std::vector<Group> redoStack_;  // oldest first
  std::optional<Group> open_;     // the group being built while level_ > 0
  int level_ = 0;
  bool automaticOpen_ = false;    // the outermost open group is the automatic one
  std::uint64_t automaticGeneration_ = 0;  // which automatic group a queued close is for
  int replayLevel_ = 0;           // groups opened by actions while undoing or redoing
  bool groupsByEvent_ = true;
  std::size_t levels_ = 0;
  int disabled_ = 0;
  bool undoing_ = false;
  bool redoing_ = false;
  Group* replayTarget_ = nullptr;  // while undoing or redoing: where registrations go
  bool actionFailed_ = false;
  bool closedGroupWasEmpty_ = false;
  bool announcingStep_ = false;  // the step-will-begin handler runs for this manager
};

}  // namespace platform
