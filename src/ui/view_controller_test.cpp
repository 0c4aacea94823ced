/*
 * Tests for view controllers, the window and the animator, each run in a fresh fixture window.
 * Recording controllers append "Name event" lines to one shared log, so tests can compare the
 * order of appearance callbacks. Most tests root controllers in the fixture's window, present or
 * push over them, and call the fixture's drain() before checking anything that waits for queued
 * work. The animator tests also step the fixture's virtual clock. They turn animations on and off
 * through a process-wide switch.
 */
#include "ui/view_controller.h"

#include <QPropertyAnimation>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/notification_center.h"
#include "ui/animator.h"
#include "ui/navigation_controller.h"
#include "ui/testing/recording_view_controller.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace velto_check {
// A controller of another module: its type name is module-qualified.
class SettingsViewController : public ui::ViewController {};
class CustomNavigationController : public ui::NavigationController {};
}  // namespace velto_check

namespace ui {
namespace {

using testing::CallLog;
using testing::RecordingViewController;

class ViewControllerTest : public testing::UiFixture {
 protected:
  // Every recording controller made with this log appends to the same list, so one comparison
  // checks the order across controllers.
  CallLog log = std::make_shared<QStringList>();
};

TEST_F(ViewControllerTest, TypeNames) {
  // The library's own classes report UI-prefixed names, while subclasses declared in velto_check
  // report their namespace and class joined by a dot.
  EXPECT_EQ(ViewController().typeName(), "UIViewController");
  EXPECT_EQ(NavigationController().typeName(), "UINavigationController");
  EXPECT_EQ(velto_check::SettingsViewController().typeName(), "velto_check.SettingsViewController");
  EXPECT_EQ(velto_check::CustomNavigationController().typeName(), "velto_check.CustomNavigationController");
}

TEST_F(ViewControllerTest, SizeClassThresholdOverrideAndOneCallbackPerCrossing) {
  struct Case {
    int width;
    SizeClass expected;
  };
  // The boundary is 640: 639 is still compact and 640 is already regular, so the threshold counts
  // as regular.
  for (const Case& c : {Case{639, SizeClass::compact}, Case{640, SizeClass::regular}, Case{320, SizeClass::compact},
                        Case{1024, SizeClass::regular}}) {
    EXPECT_EQ(TraitCollection::forWindowWidth(c.width).horizontalSizeClass, c.expected) << c.width;
  }

  auto parent = std::make_shared<RecordingViewController>("P", log);
  auto child = std::make_shared<RecordingViewController>("C", log);
  parent->addChild(child);
  auto navigation = std::make_shared<NavigationController>(parent);
  window().setRootViewController(navigation);
  drain();
  // The fixture window starts wide enough for regular, and the child gets it through the
  // navigation controller and its parent.
  EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::regular);
  EXPECT_EQ(child->traitCollection().userInterfaceIdiom, UserInterfaceIdiom::pad);

  window().resize(500, 768);
  // Both widths are under 640, so 500 and then 480 make one crossing, and each controller counts
  // one trait change.
  window().resize(480, 768);  // still compact: no second callback
  drain();
  EXPECT_EQ(parent->traitChanges(), 1);
  EXPECT_EQ(child->traitChanges(), 1);
  EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::compact);

  // A per-controller override reaches the controller's children.
  parent->setOverrideHorizontalSizeClass(SizeClass::regular);
  // Setting the override updates the subtree at once, with no drain, and the child counts it as
  // its second change.
  EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::regular);
  EXPECT_EQ(child->traitChanges(), 2);
  parent->setOverrideHorizontalSizeClass(std::nullopt);

  // The process-wide override wins over the window's width.
  TraitCollection::setProcessHorizontalOverride(SizeClass::regular);
  // The process-wide override wins over the current width of 480, which alone gives compact
  // (checked after it is cleared).
  EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::regular);
  TraitCollection::setProcessHorizontalOverride(std::nullopt);
  EXPECT_EQ(child->traitCollection().horizontalSizeClass, SizeClass::compact);
}

TEST_F(ViewControllerTest, AppearanceHookSeesEveryAppearanceOnceSet) {
  QStringList seen;
  EXPECT_TRUE(ViewController::setAppearanceHook([&](ViewController& controller) { seen << controller.title(); }));
  // Only the first hook is accepted. The second call returns false and the first lambda keeps
  // recording titles.
  EXPECT_FALSE(ViewController::setAppearanceHook([](ViewController&) {}));
  auto a = std::make_shared<RecordingViewController>("A", log);
  auto navigation = std::make_shared<NavigationController>(a);
  navigation->setTitle("Nav");
  window().setRootViewController(navigation);
  auto b = std::make_shared<RecordingViewController>("B", log);
  navigation->push(b, true);
  drain();
  navigation->pop(false);
  auto sheet = std::make_shared<RecordingViewController>("S", log);
  a->present(sheet, false);
  drain();
  // The hook sees A and Nav when the root appears, then B on the push, A again on the unanimated
  // pop, and S on the present.
  EXPECT_EQ(seen, QStringList({"A", "Nav", "B", "A", "S"}));
}

TEST_F(ViewControllerTest, ChildrenFollowTheirParent) {
  auto parent = std::make_shared<RecordingViewController>("P", log);
  auto child = std::make_shared<RecordingViewController>("C", log);
  parent->addChild(child);
  window().setRootViewController(parent);
  drain();
  EXPECT_EQ(*log, QStringList({"P willAppear", "C willAppear", "P didAppear", "C didAppear"}));
  log->clear();
  auto late = std::make_shared<RecordingViewController>("L", log);
  // A child added to a shown parent gets its appearance callbacks at once, and removing it gives
  // its disappearance callbacks, all without a drain.
  parent->addChild(late);  // added while shown: appears at once
  late->removeFromParent();
  EXPECT_EQ(*log, QStringList({"L willAppear", "L didAppear", "L willDisappear", "L didDisappear"}));
}

// A desktop window covers none of its edges: the insets are zero, and controllers hear of them
// once when their view is first shown and again whenever the window changes screens.
TEST_F(ViewControllerTest, SafeAreaChangesAtTheFirstShowAndOnEachScreenChange) {
  auto parent = std::make_shared<RecordingViewController>("P", log);
  auto child = std::make_shared<RecordingViewController>("C", log);
  parent->addChild(child);
  // The child's view sits inside the parent's view, so it is in the window once the parent is
  // shown.
  child->view()->setParent(parent->view());
  EXPECT_EQ(parent->safeAreaChanges(), 0) << "loaded, not shown";
  EXPECT_EQ(parent->safeAreaInsets(), QMargins()) << "in no window";
  window().setRootViewController(parent);
  drain();
  EXPECT_EQ(parent->safeAreaChanges(), 1);
  EXPECT_EQ(child->safeAreaChanges(), 1);
  EXPECT_EQ(child->safeAreaInsets(), QMargins());
  auto sheet = std::make_shared<RecordingViewController>("S", log);
  parent->present(sheet, false);
  drain();
  EXPECT_EQ(sheet->safeAreaChanges(), 1);
  // Hidden and shown again: no first show any more.
  window().hide();
  window().show();
  drain();
  EXPECT_EQ(parent->safeAreaChanges(), 1);

  ASSERT_NE(window().windowHandle(), nullptr);
  // Emitting screenChanged reaches the connection Window::showEvent made on the platform window.
  // That notifies every controller, including the presented sheet, which moves to 2.
  emit window().windowHandle()->screenChanged(window().windowHandle()->screen());
  EXPECT_EQ(parent->safeAreaChanges(), 2);
  EXPECT_EQ(child->safeAreaChanges(), 2);
  EXPECT_EQ(sheet->safeAreaChanges(), 2);
  // This stores the insets and notifies at once. The child reaches its third change and the sheet
  // reads a 20-pixel bottom inset.
  window().setSafeAreaInsetsForTesting(QMargins(0, 0, 0, 20));
  EXPECT_EQ(child->safeAreaChanges(), 3);
  EXPECT_EQ(sheet->safeAreaInsets(), QMargins(0, 0, 0, 20));
}

TEST_F(ViewControllerTest, AnimatorCompletionComesAfterDrainAndNamedAnimationsHaveKeys) {
  bool applied = false;
  bool completed = false;
  // The animation block runs synchronously. The completion is held until drain() and then receives
  // finished == true.
  Animator::run(Seconds(0.3), [&] { applied = true; }, [&](bool finished) { completed = finished; });
  EXPECT_TRUE(applied);
  EXPECT_FALSE(completed);
  drain();
  EXPECT_TRUE(completed);

  QWidget view;
  Animator::run(Seconds(0.3), [&] { Animator::animate(&view, "pos", QPoint(40, 50)); });
  EXPECT_EQ(view.pos(), QPoint(40, 50));  // animations off: set at once

  Animator::add(&view, "shake", new QPropertyAnimation(&view, "pos"));
  Animator::add(&view, "pulse", new QPropertyAnimation(&view, "pos"));
  Animator::add(&view, "shake", new QPropertyAnimation(&view, "pos"));  // replaces the first
  QStringList keys = Animator::keys(&view);
  // The order of the keys is not fixed, so the list is sorted before it is compared.
  keys.sort();
  EXPECT_EQ(keys, QStringList({"pulse", "shake"}));
  Animator::remove(&view, "pulse");
  EXPECT_EQ(Animator::keys(&view), QStringList({"shake"}));
}

// Clock-driven values: at once outside a run or with animations off; inside a run with them on,
// stepped by the virtual clock along the run's curve and ending exactly on the target; a new one
// under the same key, a stop, or the owner's end leaves no further call.
TEST_F(ViewControllerTest, AnimatedValuesFollowThePlatformClock) {
  QObject owner;
  std::vector<double> seen;
  auto record = [&seen](double v) { seen.push_back(v); };
  // Outside a run the callback gets the target at once (10). Inside a run with animations off, it
  // also gets the target at once (20), and nothing keeps animating.
  Animator::animateValue(&owner, "x", 0, 10, record);
  Animator::run(Seconds(0.5), Spring{0.7, 4.0}, [&] { Animator::animateValue(&owner, "x", 0, 20, record); });
  EXPECT_EQ(seen, (std::vector<double>{10, 20}));
  EXPECT_FALSE(Animator::isAnimatingValue(&owner, "x"));

  // This switch is process-wide and is set back to false at the end of the test, so later tests
  // see values set at once.
  Animator::setEnabledForTesting(true);
  seen.clear();
  Animator::run(Seconds(0.5), Spring{0.7, 4.0}, [&] { Animator::animateValue(&owner, "x", 0, 100, record); });
  EXPECT_TRUE(Animator::isAnimatingValue(&owner, "x"));
  // Forty 17 ms frames make 680 ms, more than the 0.5 s run, so the spring has settled on its
  // target by the end of the loop.
  for (int i = 0; i < 40; ++i) {
    clock().advance(std::chrono::milliseconds(17));
    drain();
  }
  EXPECT_FALSE(Animator::isAnimatingValue(&owner, "x"));
  ASSERT_GT(seen.size(), 20u);
  EXPECT_EQ(seen.front(), 0);
  EXPECT_EQ(seen.back(), 100);
  EXPECT_GT(*std::max_element(seen.begin(), seen.end()), 100);  // damping 0.7 overshoots
  // The second sample is compared with the spring curve at 0.034 s (two 17 ms frames) and scaled
  // to the 0 to 100 range.
  EXPECT_NEAR(seen[std::size_t(1)], 100 * Animator::springProgress({0.7, 4.0}, Seconds(0.5), 0.034), 1e-9);

  // Replaced, stopped, or its owner gone: the old one calls no more.
  int old = 0, fresh = 0;
  auto owned = std::make_unique<QObject>();
  Animator::run(Seconds(0.5), [&] {
    Animator::animateValue(&owner, "x", 0, 1, [&old](double) { ++old; });
    // Same owner and key: this replaces the animation above, so only `fresh` may still be called.
    Animator::animateValue(&owner, "x", 0, 1, [&fresh](double) { ++fresh; });
    Animator::animateValue(&owner, "y", 0, 1, [&old](double) { ++old; });
    Animator::animateValue(owned.get(), "x", 0, 1, [&old](double) { ++old; });
  });
  // The "y" animation is stopped and the owner of the last one is destroyed, leaving only the
  // replacement alive.
  Animator::stopValue(&owner, "y");
  owned.reset();
  // The counters are cleared so that only calls made after the stop and the owner's destruction
  // are counted.
  old = fresh = 0;
  clock().advance(std::chrono::milliseconds(600));
  drain();
  EXPECT_EQ(old, 0);
  EXPECT_EQ(fresh, 1);  // the fired frames merge into one call, the last, on the target
  Animator::setEnabledForTesting(false);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

class WindowTest : public testing::UiFixture {};

TEST_F(WindowTest, OrientationNotificationOnEveryAspectFlipOnly) {
  int posts = 0;
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      Window::kOrientationDidChangeNotification, nullptr, [&](const platform::Notification&) { ++posts; });
  window().resize(1000, 700);  // still wider than high
  EXPECT_EQ(posts, 0);
  window().resize(700, 1000);
  EXPECT_EQ(posts, 1);
  // 700x1100 stays higher than wide, so no post. 1100x700 flips back and makes the second post.
  window().resize(700, 1100);
  window().resize(1100, 700);
  EXPECT_EQ(posts, 2);
}

TEST_F(WindowTest, TopmostFollowsThePresentedChain) {
  auto log = std::make_shared<QStringList>();
  auto root = std::make_shared<testing::RecordingViewController>("R", log);
  window().setRootViewController(root);
  EXPECT_EQ(window().topmostViewController(), root.get());
  auto sheet = std::make_shared<testing::RecordingViewController>("S", log);
  root->present(sheet, false);
  drain();
  auto popover = std::make_shared<testing::RecordingViewController>("P", log);
  popover->setModalPresentationStyle(ModalPresentationStyle::popover);
  // The popover is anchored to the sheet's view and presented over the sheet, so the presented
  // chain runs root, sheet, popover.
  popover->popoverPresentation().sourceView = sheet->view();
  sheet->present(popover, false);
  drain();
  EXPECT_EQ(window().topmostViewController(), popover.get());
  // A presented controller reports the window that hosts the chain it is presented in.
  EXPECT_EQ(popover->window(), &window());
}

}  // namespace
}  // namespace ui
