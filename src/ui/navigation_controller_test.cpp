/*
 * Each test builds recording controllers that append their appearance callbacks to one shared call
 * log, installs a stack as the fixture window's root, acts on it (push, pop, tap, present), drains
 * pending work so animated transitions finish, and then compares the log, the bar widgets or the
 * panel geometry. Because the log is cleared after setup, each expectation covers only the steps
 * the test itself takes. The second group checks bar button items apart from any stack: system
 * titles and symbols, taps gated by the enabled state, tint, fixed-space width, and where a
 * popover anchored at an item opens.
 */
#include "ui/navigation_controller.h"

#include <QLabel>
#include <QToolButton>

#include "ui/testing/recording_view_controller.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

using testing::CallLog;
using testing::RecordingViewController;

class NavigationTest : public testing::UiFixture {
 protected:
  // One log is shared by every controller made through make(), so the order of callbacks across
  // controllers shows up in a single list.
  CallLog log = std::make_shared<QStringList>();
  std::shared_ptr<RecordingViewController> make(const QString& name) {
    return std::make_shared<RecordingViewController>(name, log);
  }
  // A navigation controller around `root`, shown as the window's root.
  std::shared_ptr<NavigationController> show(const std::shared_ptr<ViewController>& root) {
    auto navigation = std::make_shared<NavigationController>(root);
    window().setRootViewController(navigation);
    // Drain so the root's first appearance completes, then clear the log so tests see only their
    // own callbacks.
    drain();
    log->clear();
    return navigation;
  }
};

TEST_F(NavigationTest, LifeCycleOfPushPopAndPopToRoot) {
  struct Case {
    const char* what;
    bool animated;
  };
  // Both passes expect identical logs, so once drained an animated transition must report the same
  // callbacks in the same order as an instant one.
  for (const Case& c : {Case{"instant", false}, Case{"animated", true}}) {
    SCOPED_TRACE(c.what);
    auto a = make("A");
    auto navigation = show(a);
    auto b = make("B");
    navigation->push(b, c.animated);
    drain();
    // On push the incoming controller's willAppear comes before the outgoing one's willDisappear,
    // and both did-events follow.
    EXPECT_EQ(*log, QStringList({"B willAppear", "A willDisappear", "A didDisappear", "B didAppear"}));
    log->clear();

    auto popped = navigation->pop(c.animated);
    drain();
    EXPECT_EQ(popped, b);
    // On pop the order flips: the outgoing controller's willDisappear comes first, then the
    // incoming one's willAppear.
    EXPECT_EQ(*log, QStringList({"B willDisappear", "A willAppear", "B didDisappear", "A didAppear"}));
    // A popped controller is detached from the navigation controller.
    EXPECT_EQ(b->parentViewController(), nullptr);
    log->clear();

    auto c1 = make("C1");
    auto c2 = make("C2");
    navigation->push(c1, false);
    navigation->push(c2, c.animated);
    drain();
    log->clear();
    // Two controllers come off the stack (C1 and C2), yet C1 is never on screen at this point, so
    // it logs nothing.
    auto removed = navigation->popToRoot(c.animated);
    drain();
    EXPECT_EQ(removed.size(), 2u);
    // Only the controller on screen hears about it.
    EXPECT_EQ(*log, QStringList({"C2 willDisappear", "A willAppear", "C2 didDisappear", "A didAppear"}));
    EXPECT_EQ(navigation->viewControllers().size(), 1u);
    // Detaching the root lets the next pass start from a fresh window; the log is cleared
    // afterwards because detaching may itself log callbacks.
    window().setRootViewController(nullptr);
    log->clear();
  }
}

TEST_F(NavigationTest, PushBeforeShownGivesNoCallbacksUntilTheWindowShowsIt) {
  auto a = make("A");
  auto navigation = std::make_shared<NavigationController>(a);
  // Outside a window even an animated push logs nothing; once shown, only the top controller B
  // appears, and A never does.
  navigation->push(make("B"), true);
  EXPECT_TRUE(log->isEmpty());
  window().setRootViewController(navigation);
  drain();
  EXPECT_EQ(*log, QStringList({"B willAppear", "B didAppear"}));
}

TEST_F(NavigationTest, ViewLoadsOnceLazily) {
  auto a = make("A");
  auto navigation = std::make_shared<NavigationController>(a);
  // Building the stack around A does not load A's view; showing it does.
  EXPECT_FALSE(a->isViewLoaded());
  EXPECT_EQ(a->loadCount(), 0);
  window().setRootViewController(navigation);
  drain();
  navigation->push(make("B"), false);
  navigation->pop(false);
  drain();
  EXPECT_TRUE(a->isViewLoaded());
  // Covering A with B and popping back reuses A's view, so it was loaded exactly once.
  EXPECT_EQ(a->loadCount(), 1);
}

TEST_F(NavigationTest, ChildViewSurvivesRemovalAndParentDestruction) {
  auto parent = make("P");
  auto child = make("C");
  parent->addChild(child);
  child->view()->setParent(parent->view());
  QPointer<QWidget> childView = child->view();
  // Removal unparents the child's view but keeps it alive.
  child->removeFromParent();
  EXPECT_NE(childView, nullptr);
  EXPECT_EQ(childView->parentWidget(), nullptr);

  parent->addChild(child);
  child->view()->setParent(parent->view());
  parent.reset();  // the parent's view goes; the child's stays with the child
  EXPECT_NE(childView, nullptr);
  child.reset();
  // The view goes only with its own controller, which the QPointer turning null shows.
  EXPECT_EQ(childView, nullptr);
}

TEST_F(NavigationTest, BarShowsTopItemsAndBackPops) {
  auto a = make("Documents");
  auto navigation = show(a);
  auto right = BarButtonItem::symbol("gear");
  a->navigationItem().setRightBarButtonItem(right);
  a->setToolbarItems({BarButtonItem::system(SystemItem::trash), BarButtonItem::system(SystemItem::flexibleSpace)});
  EXPECT_EQ(navigation->titleLabel()->text(), "Documents");
  // The bar shows the top controller's right item.
  EXPECT_TRUE(right->view()->isVisibleTo(navigation->navigationBar()));
  EXPECT_EQ(navigation->backButtonItem(), nullptr);

  auto b = make("Editor");
  navigation->push(b, false);
  drain();
  EXPECT_EQ(navigation->titleLabel()->text(), "Editor");
  // Once B is on top, A's right item leaves the bar.
  EXPECT_FALSE(right->view()->isVisibleTo(navigation->navigationBar()));
  ASSERT_NE(navigation->backButtonItem(), nullptr);
  // The back button takes the previous controller's title.
  EXPECT_EQ(navigation->backButtonItem()->title(), "Documents");
  // A's toolbar items are detached while B, which has none, is on top.
  EXPECT_TRUE(a->toolbarItems()[0]->view()->parentWidget() == nullptr);

  // Live changes of the top controller show at once.
  b->setTitle("Renamed");
  EXPECT_EQ(navigation->titleLabel()->text(), "Renamed");
  auto done = BarButtonItem::system(SystemItem::done);
  b->navigationItem().setLeftBarButtonItem(done);
  EXPECT_TRUE(done->view()->isVisibleTo(navigation->navigationBar()));
  // The back button is tapped next, so clearing the left items must bring it back.
  b->navigationItem().setLeftBarButtonItems({});

  // Tapping the back button pops as pop() does; drain lets the transition finish.
  tap(navigation->backButtonItem()->view());
  drain();
  EXPECT_EQ(navigation->topViewController(), a.get());
  EXPECT_EQ(navigation->titleLabel()->text(), "Documents");
  EXPECT_TRUE(right->view()->isVisibleTo(navigation->navigationBar()));
}

TEST_F(NavigationTest, BackButtonSaysBackWhenThePreviousHasNoTitle) {
  auto a = make("A");
  // With an empty previous title, the back button falls back to "Back".
  a->setTitle(QString());
  auto navigation = show(a);
  navigation->push(make("B"), false);
  ASSERT_NE(navigation->backButtonItem(), nullptr);
  EXPECT_EQ(navigation->backButtonItem()->title(), "Back");
}

TEST_F(NavigationTest, EditItemTogglesEditingAndTitle) {
  auto a = make("A");
  auto navigation = show(a);
  auto edit = a->editButtonItem();
  a->navigationItem().setRightBarButtonItem(edit);
  EXPECT_EQ(edit->title(), "Edit");
  // Each tap toggles editing and swaps the item's title, and the button's text follows it.
  tap(edit->view());
  EXPECT_TRUE(a->isEditing());
  EXPECT_EQ(edit->title(), "Done");
  EXPECT_EQ(edit->button()->text(), "Done");
  tap(edit->view());
  EXPECT_FALSE(a->isEditing());
  EXPECT_EQ(edit->title(), "Edit");
}

TEST_F(NavigationTest, ToolbarAndBarVisibility) {
  auto navigation = show(make("A"));
  EXPECT_TRUE(navigation->isToolbarHidden());
  // The toolbar starts hidden, the bar shown.
  EXPECT_FALSE(navigation->toolbar()->isVisible());
  navigation->setToolbarHidden(false);
  EXPECT_TRUE(navigation->toolbar()->isVisible());
  navigation->setNavigationBarHidden(true);
  EXPECT_FALSE(navigation->navigationBar()->isVisible());
  EXPECT_EQ(navigation->typeName(), "UINavigationController");
}

TEST_F(NavigationTest, VisibleControllerIsThePresentedOne) {
  auto a = make("A");
  auto navigation = show(a);
  EXPECT_EQ(navigation->visibleViewController(), a.get());
  auto sheet = make("S");
  a->present(sheet, false);
  drain();
  EXPECT_EQ(navigation->visibleViewController(), sheet.get());
  EXPECT_EQ(a->presentedViewController(), sheet.get());
  // Although A presents the sheet, the presenting controller is the navigation controller.
  EXPECT_EQ(sheet->presentingViewController(), navigation.get());
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

class BarButtonItemTest : public testing::UiFixture {};

TEST_F(BarButtonItemTest, SystemItemsEnabledTintAndWidth) {
  struct Case {
    SystemItem item;
    const char* title;
    const char* symbol;
  };
  for (const Case& c : {Case{SystemItem::add, "", "plus"}, Case{SystemItem::trash, "", "trash"},
                        Case{SystemItem::edit, "Edit", ""}, Case{SystemItem::done, "Done", ""},
                        Case{SystemItem::cancel, "Cancel", ""}}) {
    auto item = BarButtonItem::system(c.item);
    EXPECT_EQ(item->title(), c.title);
    EXPECT_EQ(item->symbolName(), c.symbol);
  }
  int taps = 0;
  auto item = BarButtonItem::symbol("gear", [&] { ++taps; });
  QWidget* view = item->view();
  view->resize(view->sizeHint());
  // One enabled trigger counts; the trigger and the tap made while disabled do not, which leaves
  // taps at 1.
  item->trigger();
  item->setEnabled(false);
  item->trigger();
  tap(view);
  EXPECT_EQ(taps, 1);
  item->setEnabled(true);

  // The untinted rendering is kept so the tinted one can be compared with it.
  const QImage white = grab(view);
  item->setTint(QColor(0x0A, 0x84, 0xFF));
  EXPECT_NE(grab(view), white);

  auto space = BarButtonItem::system(SystemItem::fixedSpace);
  space->setWidth(32);
  // A fixed space's width sets both its current and its minimum width.
  EXPECT_EQ(space->view()->width(), 32);
  EXPECT_EQ(space->view()->minimumWidth(), 32);
}

TEST_F(BarButtonItemTest, PopoverAnchoredAtABarItemOpensBelowTheBar) {
  auto log = std::make_shared<QStringList>();
  auto root = std::make_shared<RecordingViewController>("Root", log);
  auto gear = BarButtonItem::symbol("gear");
  root->navigationItem().setRightBarButtonItem(gear);
  auto navigation = std::make_shared<NavigationController>(root);
  window().setRootViewController(navigation);
  drain();
  auto menu = std::make_shared<RecordingViewController>("Menu", log, QSize(200, 150));
  menu->setModalPresentationStyle(ModalPresentationStyle::popover);
  menu->popoverPresentation().barButtonItem = gear;
  root->present(menu, false);
  drain();
  // An item in the top bar gets an upward arrow, and the panel opens at or below the bar's height,
  // toward the bar's right end.
  EXPECT_EQ(menu->popoverPresentation().arrowDirection(), unsigned(kPopoverArrowUp));
  const QRect panel = window().panelOf(menu.get())->geometry();
  EXPECT_GE(panel.top(), NavigationController::kBarHeight);
  EXPECT_EQ(menu->view()->size(), QSize(200, 150));
  EXPECT_GT(panel.right(), window().width() / 2);  // by the item, at the right end of the bar
}

TEST_F(BarButtonItemTest, PopoverAnchoredAtAnItemInNoBarOpensInTheWindow) {
  auto log = std::make_shared<QStringList>();
  auto root = std::make_shared<RecordingViewController>("Root", log);
  window().setRootViewController(root);
  drain();
  auto loose = BarButtonItem::symbol("gear");  // never placed in a bar
  auto menu = std::make_shared<RecordingViewController>("Menu", log, QSize(200, 150));
  menu->setModalPresentationStyle(ModalPresentationStyle::popover);
  menu->popoverPresentation().barButtonItem = loose;
  root->present(menu, false);
  drain();
  ASSERT_TRUE(window().panelOf(menu.get()));
  // With no bar to anchor to, the popover still opens, and it fits inside the window.
  EXPECT_TRUE(window().rect().contains(window().panelOf(menu.get())->geometry()));
}

}  // namespace
}  // namespace ui
