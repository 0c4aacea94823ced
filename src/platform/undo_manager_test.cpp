#include "platform/undo_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <utility>

#include "platform/log.h"
#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"

namespace platform {
namespace {

class UndoManagerTest : public testing::PlatformFixture {
 protected:
  // One main-queue turn: what the event loop does between two events.
  void endOfTurn() { runLoop().runUntilIdle(); }

  // Sets `slot` to `value` and registers the undo that sets it back (registering again, so
  // undoing makes the redo step).
  void set(int& slot, int value) {
    const int old = slot;
    slot = value;
    undo_->registerUndo(&slot, [this, &slot, old] { set(slot, old); });
  }

  std::shared_ptr<UndoManager> undo_ = UndoManager::create();
};

TEST_F(UndoManagerTest, OneTurnIsOneStep) {
  int a = 0, b = 0;
  set(a, 1);
  set(b, 1);
  EXPECT_EQ(undo_->groupingLevel(), 1);  // the automatic group is open until the turn ends
  EXPECT_TRUE(undo_->canUndo());
  endOfTurn();
  EXPECT_EQ(undo_->groupingLevel(), 0);
  set(a, 2);
  endOfTurn();

  undo_->undo();
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 1);
  undo_->undo();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(undo_->canUndo());
  EXPECT_TRUE(undo_->canRedo());
}

TEST_F(UndoManagerTest, UndoClosesTheOpenAutomaticGroupFirst) {
  int a = 0;
  set(a, 1);
  set(a, 2);
  undo_->undo();  // same turn: the group closes and is undone whole
  EXPECT_EQ(a, 0);
  EXPECT_EQ(undo_->groupingLevel(), 0);
  endOfTurn();  // the queued close finds nothing left to close
  EXPECT_EQ(undo_->groupingLevel(), 0);
  undo_->redo();
  EXPECT_EQ(a, 2);
}

TEST_F(UndoManagerTest, NestedGroupsAreOneStep) {
  int a = 0, b = 0, c = 0;
  undo_->beginUndoGrouping();
  set(a, 1);
  undo_->beginUndoGrouping();
  EXPECT_EQ(undo_->groupingLevel(), 2);
  set(b, 1);
  undo_->performInGroup([&] { set(c, 1); });
  undo_->endUndoGrouping();
  undo_->endUndoGrouping();
  endOfTurn();
  undo_->undo();
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(0, 0, 0));
  EXPECT_FALSE(undo_->canUndo());
}

TEST_F(UndoManagerTest, GridTogglePatternUndoesAndRedoesEachStep) {
  // The editor's grid: each change is its own explicit group whose undo applies the old grid
  // again through the same function, so undoing registers the redo.
  bool grid = false;
  std::function<void(bool)> applyGrid = [&](bool value) {
    undo_->beginUndoGrouping();
    const bool old = grid;
    undo_->registerUndo(&grid, [&applyGrid, old] { applyGrid(old); });
    grid = value;
    undo_->endUndoGrouping();
  };
  applyGrid(!grid);
  endOfTurn();
  applyGrid(!grid);
  endOfTurn();
  EXPECT_FALSE(grid);

  std::vector<bool> seen;
  undo_->undo();
  seen.push_back(grid);
  undo_->undo();
  seen.push_back(grid);
  EXPECT_FALSE(undo_->canUndo());
  undo_->redo();
  seen.push_back(grid);
  undo_->redo();
  seen.push_back(grid);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(undo_->canRedo());
  EXPECT_TRUE(undo_->canUndo());
}

TEST_F(UndoManagerTest, RedoIsClearedByNewRegistrationsButNotByRedoing) {
  int a = 0;
  for (int value : {1, 2, 3}) {
    set(a, value);
    endOfTurn();
  }
  undo_->undo();
  undo_->undo();
  EXPECT_EQ(a, 1);
  undo_->redo();  // registers onto undo while redoing: the other redo step stays
  EXPECT_EQ(a, 2);
  EXPECT_TRUE(undo_->canRedo());
  set(a, 7);
  EXPECT_FALSE(undo_->canRedo());
}

TEST_F(UndoManagerTest, UndoAndSucceedAnswersFalseWhenItCannotUndo) {
  int a = 0;
  EXPECT_FALSE(undo_->undoAndSucceed());  // nothing to undo

  set(a, 1);
  endOfTurn();
  undo_->beginUndoGrouping();
  {
    log::Capture capture;
    EXPECT_FALSE(undo_->undoAndSucceed());  // an explicit group is open
    EXPECT_EQ(capture.texts(log::Stream::console).size(), 1u);
  }
  EXPECT_EQ(a, 1);
  undo_->endUndoGrouping();
  EXPECT_TRUE(undo_->undoAndSucceed());
  EXPECT_EQ(a, 0);

  bool secondRan = false;
  undo_->registerUndo(&a, [&] { secondRan = true; });
  undo_->registerUndo(&a, [&] { undo_->failCurrentAction(); });
  endOfTurn();
  EXPECT_FALSE(undo_->undoAndSucceed());
  EXPECT_FALSE(secondRan);  // the step stops at the failing action
}

TEST_F(UndoManagerTest, LevelsKeepTheNewestSteps) {
  undo_->setLevelsOfUndo(3);
  int a = 0;
  for (int value = 1; value <= 5; ++value) {
    set(a, value);
    endOfTurn();
  }
  int undone = 0;
  while (undo_->canUndo()) {
    undo_->undo();
    ++undone;
  }
  EXPECT_EQ(undone, 3);
  EXPECT_EQ(a, 2);
}

TEST_F(UndoManagerTest, NotificationsComeInOrderWithTheManagerAsObject) {
  std::vector<std::string> seen;
  ObserverBag observers;
  for (const char* name : {kUndoManagerDidOpenUndoGroupNotification, kUndoManagerWillCloseUndoGroupNotification,
                           kUndoManagerDidCloseUndoGroupNotification, kUndoManagerWillUndoChangeNotification,
                           kUndoManagerDidUndoChangeNotification, kUndoManagerWillRedoChangeNotification,
                           kUndoManagerDidRedoChangeNotification}) {
    observers += NotificationCenter::defaultCenter().addObserver(name, undo_.get(), [&](const Notification& n) {
      seen.push_back(n.name);
    });
  }
  int a = 0;
  set(a, 1);
  endOfTurn();
  EXPECT_EQ(seen, (std::vector<std::string>{kUndoManagerDidOpenUndoGroupNotification,
                                            kUndoManagerWillCloseUndoGroupNotification,
                                            kUndoManagerDidCloseUndoGroupNotification}));
  seen.clear();
  undo_->undo();
  undo_->redo();
  EXPECT_EQ(seen, (std::vector<std::string>{kUndoManagerWillUndoChangeNotification, kUndoManagerDidUndoChangeNotification,
                                            kUndoManagerWillRedoChangeNotification, kUndoManagerDidRedoChangeNotification}));
  seen.clear();
  undo_->beginUndoGrouping();
  undo_->endUndoGrouping();  // an empty group is announced too, then dropped
  EXPECT_EQ(seen.back(), kUndoManagerDidCloseUndoGroupNotification);
  undo_->undo();
  EXPECT_EQ(a, 0);  // the empty group did not become a step
}

TEST_F(UndoManagerTest, PerformInGroupAcrossTargetsAndRemovingOneTarget) {
  int x = 0, y = 0, z = 0;
  undo_->performInGroup([&] {
    set(x, 1);
    set(y, 1);
    set(z, 1);
  });
  EXPECT_EQ(undo_->groupingLevel(), 0);
  undo_->undo();
  EXPECT_EQ(std::make_tuple(x, y, z), std::make_tuple(0, 0, 0));
  undo_->redo();
  EXPECT_EQ(std::make_tuple(x, y, z), std::make_tuple(1, 1, 1));

  set(y, 5);
  endOfTurn();
  undo_->removeAllActions(&y);  // y's actions leave both stacks; its own step goes entirely
  undo_->undo();
  EXPECT_EQ(std::make_tuple(x, y, z), std::make_tuple(0, 5, 0));
  EXPECT_FALSE(undo_->canUndo());
  undo_->removeAllActions();
  EXPECT_FALSE(undo_->canRedo());
}

TEST_F(UndoManagerTest, RegistrationCanBeDisabledAndActionsSeeWhatIsRunning) {
  int a = 0;
  undo_->disableUndoRegistration();
  set(a, 1);
  undo_->enableUndoRegistration();
  endOfTurn();
  EXPECT_FALSE(undo_->canUndo());

  std::vector<std::pair<bool, bool>> flags;
  undo_->registerUndo(&a, [&] {
    flags.emplace_back(undo_->isUndoing(), undo_->isRedoing());
    undo_->registerUndo(&a, [&] { flags.emplace_back(undo_->isUndoing(), undo_->isRedoing()); });
  });
  undo_->setActionName("Paint");
  endOfTurn();
  EXPECT_EQ(undo_->undoActionName(), "Paint");
  undo_->undo();
  EXPECT_EQ(undo_->redoActionName(), "Paint");
  undo_->redo();
  EXPECT_EQ(flags, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));
}

TEST_F(UndoManagerTest, ChangeCountFollowsTheNotifications) {
  // What a document does: +1 for a closed step, -1 for an undo, +1 for a redo.
  int changeCount = 0;
  ObserverBag observers;
  auto& center = NotificationCenter::defaultCenter();
  observers += center.addObserver(kUndoManagerDidCloseUndoGroupNotification, undo_.get(), [&](const Notification&) {
    if (!undo_->closedGroupWasEmpty()) ++changeCount;
  });
  observers += center.addObserver(kUndoManagerDidUndoChangeNotification, undo_.get(), [&](const Notification&) { --changeCount; });
  observers += center.addObserver(kUndoManagerDidRedoChangeNotification, undo_.get(), [&](const Notification&) { ++changeCount; });

  int a = 0;
  for (int value : {1, 2, 3}) {
    set(a, value);
    endOfTurn();
  }
  undo_->performInGroup([] {});
  undo_->undo();
  undo_->redo();
  undo_->undo();
  EXPECT_EQ(changeCount, 2);
  EXPECT_EQ(a, 2);
}

// An undo action that names the step it registers (a setter undone through itself) names the redo
// step, and never renames the step below the one undone.
TEST_F(UndoManagerTest, AnUndoActionNamingItsStepRenamesNoOtherStep) {
  int a = 0, b = 0;
  set(a, 1);
  undo_->setActionName("First");
  endOfTurn();
  std::function<void(int)> setNamed = [&](int value) {
    const int old = b;
    b = value;
    undo_->registerUndo(&b, [&setNamed, old] { setNamed(old); });
    undo_->setActionName("Second");
  };
  setNamed(1);
  endOfTurn();
  undo_->undo();
  EXPECT_EQ(undo_->undoActionName(), "First");
  EXPECT_EQ(undo_->redoActionName(), "Second");
  undo_->redo();
  EXPECT_EQ(undo_->undoActionName(), "Second");
  undo_->undo();
  undo_->undo();
  EXPECT_EQ(undo_->redoActionName(), "First");
}

// What is still being edited becomes a step of its own before any new step begins, however that
// step begins; the handler is told only for a new outermost step, never for its own steps, while
// undoing or redoing, or while registration is off.
class UndoStepWillBeginTest : public UndoManagerTest {
 protected:
  void SetUp() override {
    UndoManagerTest::SetUp();
    // The pending edit is applied as a registration outside any group, as the simplest caller
    // would: the manager still closes it before the new step opens.
    UndoManager::setStepWillBeginHandler([this](UndoManager& manager) {
      ++told_;
      EXPECT_EQ(&manager, undo_.get());
      if (pending_) {
        const int value = *std::exchange(pending_, std::nullopt);
        set(typed_, value);
        manager.setActionName("Text");
      }
    });
  }
  void TearDown() override {
    UndoManager::setStepWillBeginHandler(nullptr);
    UndoManagerTest::TearDown();
  }

  int typed_ = 0;
  std::optional<int> pending_;
  int told_ = 0;
};

TEST_F(UndoStepWillBeginTest, PendingEditsBecomeTheirOwnStepBeforeEveryNewStep) {
  struct Case {
    const char* name;
    std::function<void(int& slot)> command;
  };
  const Case cases[] = {
      {"a registration outside any group", [this](int& slot) { set(slot, 5); }},
      {"an explicit group", [this](int& slot) {
         undo_->beginUndoGrouping();
         set(slot, 5);
         undo_->endUndoGrouping();
       }},
      {"a group performed", [this](int& slot) { undo_->performInGroup([&] { set(slot, 5); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    undo_ = UndoManager::create();
    typed_ = 0;
    int grid = 0;
    pending_ = 7;
    told_ = 0;
    c.command(grid);
    endOfTurn();
    EXPECT_EQ(told_, 1) << "told once, for the command's step only";
    EXPECT_EQ(typed_, 7);
    EXPECT_EQ(grid, 5);
    // The command is the newest step: undone alone, the typing stays.
    undo_->undo();
    EXPECT_EQ(grid, 0);
    EXPECT_EQ(typed_, 7);
    EXPECT_EQ(undo_->undoActionName(), "Text");
    undo_->undo();
    EXPECT_EQ(typed_, 0);
    EXPECT_FALSE(undo_->canUndo());
    // Undoing and redoing begin no new step.
    undo_->redo();
    undo_->redo();
    EXPECT_EQ(told_, 1);
    EXPECT_EQ(grid, 5);
  }
}

TEST_F(UndoStepWillBeginTest, NotToldForNestedGroupsOrWhileRegistrationIsOff) {
  int a = 0;
  undo_->beginUndoGrouping();
  pending_ = 3;  // a typing begun inside a step joins it: no new step begins
  undo_->beginUndoGrouping();
  set(a, 1);
  undo_->endUndoGrouping();
  undo_->endUndoGrouping();
  EXPECT_EQ(told_, 1);
  EXPECT_EQ(typed_, 0);
  undo_->disableUndoRegistration();
  undo_->performInGroup([&] { set(a, 2); });
  undo_->enableUndoRegistration();
  EXPECT_EQ(told_, 1);
  EXPECT_EQ(typed_, 0) << "nothing could become a step";
}

}  // namespace
}  // namespace platform
