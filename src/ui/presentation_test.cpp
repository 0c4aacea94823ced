/*
 * Tests presenting and dismissing view controllers in a test window. A shared log records each
 * controller's appearance callbacks, and the tests check the order of those callbacks, when
 * completions run, which presentations are refused, and how requests made while a panel closes are
 * queued. They also cover popover placement, outside clicks and Escape as user dismissals reported
 * to the delegate, focus handling, and sheet sizes. Tests call drain() between steps so that
 * animated transitions and queued completions have finished before the checks.
 */
#include "ui/presentation.h"

#include <QApplication>
#include <QPushButton>

#include "ui/navigation_controller.h"
#include "ui/testing/recording_view_controller.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace ui {
namespace {

using testing::CallLog;
using testing::RecordingViewController;

// Keeps the title of every controller it is told the user dismissed; tests compare the list to see
// both which controller it was and that it was reported once.
class CountingDelegate : public PresentationDelegate {
 public:
  void presentationControllerDidDismiss(ViewController& presented) override {
    dismissed << presented.title();
  }
  QStringList dismissed;
};

class PresentationTest : public testing::UiFixture {
 protected:
  // The root's own appearance is drained and then cleared from the log, so each test's log holds
  // only the calls it causes.
  void SetUp() override {
    UiFixture::SetUp();
    root = make("Root");
    window().setRootViewController(root);
    drain();
    log->clear();
  }
  // Every controller made here writes into the same log, so the order of calls across controllers
  // can be compared.
  std::shared_ptr<RecordingViewController> make(const QString& name, QSize hint = QSize(320, 240)) {
    return std::make_shared<RecordingViewController>(name, log, hint);
  }
  // sourceRect stays empty, so the whole anchor widget is the anchor.
  std::shared_ptr<RecordingViewController> popoverAt(const QString& name, QWidget* anchor) {
    auto popover = make(name);
    popover->setModalPresentationStyle(ModalPresentationStyle::popover);
    popover->popoverPresentation().sourceView = anchor;
    return popover;
  }

  CallLog log = std::make_shared<QStringList>();
  std::shared_ptr<RecordingViewController> root;
};

// Full screen hides the presenter, so Root gets disappear and appear calls too; sheets and
// popovers leave Root on screen, so only P's calls appear in the log.
TEST_F(PresentationTest, LifeCycleOfEachStyle) {
  struct Case {
    ModalPresentationStyle style;
    QStringList present;
    QStringList dismiss;
  };
  const Case cases[] = {
      {ModalPresentationStyle::fullScreen,
       {"P willAppear", "Root willDisappear", "Root didDisappear", "P didAppear"},
       {"P willDisappear", "Root willAppear", "P didDisappear", "Root didAppear"}},
      {ModalPresentationStyle::pageSheet, {"P willAppear", "P didAppear"}, {"P willDisappear", "P didDisappear"}},
      {ModalPresentationStyle::formSheet, {"P willAppear", "P didAppear"}, {"P willDisappear", "P didDisappear"}},
      {ModalPresentationStyle::popover, {"P willAppear", "P didAppear"}, {"P willDisappear", "P didDisappear"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.style));
    auto presented = make("P");
    presented->setModalPresentationStyle(c.style);
    // Set for every case so that the popover case has an anchor.
    presented->popoverPresentation().sourceView = root->view();
    root->present(presented, true);
    // The relation is set synchronously, while isBeingPresented stays true until the transition
    // has been drained.
    EXPECT_EQ(root->presentedViewController(), presented.get());  // set at once
    EXPECT_TRUE(presented->isBeingPresented());
    drain();
    EXPECT_FALSE(presented->isBeingPresented());
    EXPECT_EQ(*log, c.present);
    log->clear();
    presented->dismiss(true);
    drain();
    EXPECT_EQ(*log, c.dismiss);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(presented->presentingViewController(), nullptr);
    // After dismissal the presented view is detached from every parent widget.
    EXPECT_EQ(presented->view()->parentWidget(), nullptr);
    log->clear();
  }
}

// Completions never run inside the present or dismiss call: each "returned" entry comes before its
// completion.
TEST_F(PresentationTest, CompletionsRunAfterTheTransitionInOrder) {
  QStringList events;
  auto sheet = make("S");
  root->present(sheet, true, [&] { events << "presented"; });
  events << "present returned";
  drain();
  sheet->dismiss(true, [&] { events << "dismissed"; });
  events << "dismiss returned";
  drain();
  EXPECT_EQ(events, QStringList({"present returned", "presented", "dismiss returned", "dismissed"}));
  EXPECT_EQ(*log, QStringList({"S willAppear", "S didAppear", "S willDisappear", "S didDisappear"}));
}

// A second present is refused both while the first is still animating and once it is shown. Each
// refusal writes one log line and never runs its completion.
TEST_F(PresentationTest, SecondPresentIsRefusedWithALogLineAndNoCompletion) {
  auto first = make("First");
  auto second = make("Second");
  bool secondCompleted = false;
  root->present(first, true);
  root->present(second, true, [&] { secondCompleted = true; });  // while the first is in progress
  drain();
  root->present(second, false, [&] { secondCompleted = true; });  // while the first is shown
  drain();
  EXPECT_FALSE(secondCompleted);
  EXPECT_EQ(testing::presented(window()),
            QStringList({"ui.testing.RecordingViewController", "ui.testing.RecordingViewController"}));
  EXPECT_EQ(root->presentedViewController(), first.get());
  // Two refusals, so two lines.
  ASSERT_EQ(logLines().size(), 2);
  EXPECT_EQ(logLines()[0],
            "Attempt to present ui.testing.RecordingViewController on ui.testing.RecordingViewController while a "
            "presentation is in progress");

  // Outside any window the same refusal holds.
  auto loose = make("Loose");
  // The loose controller presents nothing, yet this is still refused and logged, which makes a
  // third line.
  loose->present(make("X"), false, [&] { secondCompleted = true; });
  drain();
  EXPECT_FALSE(secondCompleted);
  EXPECT_EQ(logLines().size(), 3);
}

// Presenting from a dismissal's completion is allowed and logs nothing, because the first panel
// has gone by then.
TEST_F(PresentationTest, DismissThenPresentFromTheCompletion) {
  auto first = make("First");
  root->present(first, false);
  drain();
  auto second = make("Second");
  root->dismiss(true, [&] { root->present(second, true); });
  drain();
  EXPECT_EQ(root->presentedViewController(), second.get());
  EXPECT_TRUE(logLines().isEmpty());
}

// A panel asked for while the one before still closes (a key typed right after Escape) comes
// once that one has gone, with its completion, even when it is that same panel again.
TEST_F(PresentationTest, APresentAskedForWhileThePanelBeforeClosesComesOnceItHasGone) {
  // With same set, the controller asked for is the very one still closing.
  for (bool same : {false, true}) {
    SCOPED_TRACE(same ? "the same panel" : "another panel");
    auto first = make("First");
    root->present(first, false);
    drain();
    auto next = same ? first : make("Next");
    bool completed = false;
    first->dismiss(true);
    ASSERT_TRUE(first->isBeingDismissed());
    // This is asked for while the dismissal animates; the test expects it to wait and then run
    // with its completion instead of being refused.
    root->present(next, true, [&] { completed = true; });
    drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(root->presentedViewController(), next.get());
    EXPECT_TRUE(logLines().isEmpty());
    // Cleanup, so the next iteration starts with Root presenting nothing.
    next->dismiss(false);
    drain();
  }
}

// A panel closing itself right after the panel it opened started to close (its Cancel pressed just
// after Escape closed its picker) goes once the picker has gone, and closes from the request on: a
// panel asked for meanwhile comes once both have gone. So does the screen of a navigation stack
// shown as a panel (a sheet in compact width), and a panel closing itself with nothing above it.
TEST_F(PresentationTest, APanelClosingItselfWhileItsPickerClosesGoesAndWhatIsAskedForNextComes) {
  struct Case {
    const char* name;
    bool inNavigation;
    bool picker;
  };
  for (const Case& c : {Case{"panel", false, true}, Case{"screen of a navigation stack", true, true},
                        Case{"panel with nothing above it", false, false}}) {
    SCOPED_TRACE(c.name);
    auto sheet = make("Sheet");
    std::shared_ptr<ViewController> shown = sheet;
    // The navigation controller is what Root presents, so dismissSelf is called on its child
    // screen.
    if (c.inNavigation) shown = std::make_shared<NavigationController>(sheet);
    root->present(shown, false);
    drain();
    auto picker = make("Picker");
    if (c.picker) {
      sheet->present(picker, false);
      drain();
      // Animated, so the picker is still closing when the sheet dismisses itself.
      picker->dismiss(true);
    }
    bool completed = false;
    sheet->dismissSelf(true, [&] { completed = true; });
    // The key controller moves back to Root at the request, before either panel has gone.
    EXPECT_EQ(window().keyViewController(), root.get());
    auto next = make("Next");
    // This is asked for while both the picker and the sheet are closing.
    root->present(next, true);
    drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(root->presentedViewController(), next.get());
    // Nothing from the earlier chain is left above Next.
    EXPECT_EQ(next->presentedViewController(), nullptr);
    EXPECT_TRUE(logLines().isEmpty());
    next->dismiss(false);
    drain();
  }
}

TEST_F(PresentationTest, DismissRemovesEverythingAboveThePresenter) {
  auto first = make("First");
  auto second = make("Second");
  root->present(first, false);
  drain();
  first->present(second, false);
  drain();
  EXPECT_EQ(window().topmostViewController(), second.get());
  log->clear();
  bool done = false;
  root->dismiss(false, [&] { done = true; });
  drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(window().topmostViewController(), root.get());
  // All the willDisappear calls come first, from the top down, then all the didDisappear calls.
  EXPECT_EQ(*log, QStringList({"Second willDisappear", "First willDisappear", "Second didDisappear",
                               "First didDisappear"}));
}

// Even with nothing to remove, dismiss still runs its completion.
TEST_F(PresentationTest, DismissWithNothingPresentedStillCompletes) {
  bool done = false;
  root->dismiss(false, [&] { done = true; });
  drain();
  EXPECT_TRUE(done);
}

TEST_F(PresentationTest, ChildPresentsThroughItsContainer) {
  auto navigation = std::make_shared<NavigationController>(root);
  window().setRootViewController(navigation);
  drain();
  auto sheet = make("S");
  root->present(sheet, false);
  drain();
  // Presented from a child, the sheet belongs to its container: the navigation controller becomes
  // the presenter.
  EXPECT_EQ(navigation->presentedViewController(), sheet.get());
  EXPECT_EQ(sheet->presentingViewController(), navigation.get());
}

TEST_F(PresentationTest, PopoverDirectionTable) {
  const QSize window(1024, 768);
  const QSize size(300, 200);
  struct Case {
    const char* where;
    QRect anchor;
    unsigned permitted;
    unsigned expected;
    bool fits = true;  // false: no permitted side has room; the panel is pushed inside the window
  };
  // Worked case "top": bottom() is 49, so the up frame starts at 60 and ends at 260, within 760.
  // Case "bottom": up needs 970 > 760, while down starts at 720 - 10 - 200 = 510 >= 8, so it fits.
  const QRect top(500, 10, 40, 40), bottom(500, 720, 40, 40), left(10, 360, 40, 40), right(970, 360, 40, 40);
  // Case "left middle, sideways": right would start at 10 - 310 < 8, while left spans 60..360 <=
  // 1016, so it fits. Case "bottom, up or left": up does not fit, but left spans 550..850, so it
  // does.
  const Case cases[] = {
      {"top, any", top, kPopoverArrowAny, kPopoverArrowUp},
      {"bottom, any", bottom, kPopoverArrowAny, kPopoverArrowDown},
      {"left middle, any", left, kPopoverArrowAny, kPopoverArrowUp},
      {"left middle, sideways", left, kPopoverArrowLeft | kPopoverArrowRight, kPopoverArrowLeft},
      {"right middle, sideways", right, kPopoverArrowLeft | kPopoverArrowRight, kPopoverArrowRight},
      {"top, down only (no room)", top, kPopoverArrowDown, kPopoverArrowDown, false},
      {"bottom, up or left", bottom, kPopoverArrowUp | kPopoverArrowLeft, kPopoverArrowLeft},
      {"top, right or left", top, kPopoverArrowRight | kPopoverArrowLeft, kPopoverArrowRight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const PopoverPlacement placement = placePopover(c.anchor, size, window, c.permitted);
    EXPECT_EQ(placement.arrowDirection, c.expected);
    EXPECT_EQ(placement.frame.size(), size);
    // This holds even for the fallback case, because placePopover clamps the frame into the
    // window.
    EXPECT_TRUE(QRect(QPoint(0, 0), window).contains(placement.frame));
    // The side is checked only when the frame fits; a pushed fallback may overlap its anchor.
    if (c.fits && c.expected == kPopoverArrowUp) {
      EXPECT_GT(placement.frame.top(), c.anchor.bottom());
    }
    if (c.fits && c.expected == kPopoverArrowDown) {
      EXPECT_LT(placement.frame.bottom(), c.anchor.top());
    }
  }
}

// The anchor sits near the bottom of the window, so the test expects the up candidate to lack room
// and the panel to go above the anchor, pointing down.
TEST_F(PresentationTest, PopoverIsPlacedByItsAnchorAndSizedByPreference) {
  auto* anchor = new QWidget(root->view());
  anchor->setGeometry(900, 700, 40, 40);
  anchor->show();
  auto popover = popoverAt("Pop", anchor);
  popover->setPreferredContentSize(QSize(250, 180));
  root->present(popover, false);
  drain();
  QWidget* panel = window().panelOf(popover.get());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(popover->popoverPresentation().arrowDirection(), unsigned(kPopoverArrowDown));
  // The content has the size it asked for, inside the panel's border.
  EXPECT_EQ(popover->view()->size(), QSize(250, 180));
  EXPECT_EQ(panel->contentsRect().size(), QSize(250, 180));
  EXPECT_LT(panel->geometry().bottom(), 700);
  // While the popover is shown, a new preferred size resizes the content at once, without a drain.
  popover->setPreferredContentSize(QSize(200, 100));
  EXPECT_EQ(popover->view()->size(), QSize(200, 100));
}

TEST_F(PresentationTest, OutsideClickDismissesPopoverAndTellsTheDelegateOnce) {
  auto* anchor = new QPushButton("anchor", root->view());
  anchor->setGeometry(100, 100, 80, 30);
  anchor->show();
  auto* passthrough = new QPushButton("keep", root->view());
  passthrough->setGeometry(600, 100, 80, 30);
  passthrough->show();
  int passthroughClicks = 0;
  QObject::connect(passthrough, &QPushButton::clicked, [&] { ++passthroughClicks; });
  int anchorClicks = 0;
  QObject::connect(anchor, &QPushButton::clicked, [&] { ++anchorClicks; });

  auto delegate = std::make_shared<CountingDelegate>();
  auto popover = popoverAt("Pop", anchor);
  // Clicks on this widget reach it and leave the popover up.
  popover->popoverPresentation().passthroughViews.emplace_back(passthrough);
  popover->setPresentationDelegate(delegate);
  root->present(popover, false);
  drain();

  tap(window().panelOf(popover.get()));  // inside: stays
  tap(passthrough);                       // passthrough: stays, and the click arrives
  EXPECT_EQ(root->presentedViewController(), popover.get());
  EXPECT_EQ(passthroughClicks, 1);
  EXPECT_TRUE(delegate->dismissed.isEmpty());

  // The click outside is consumed: the anchor's clicked signal never fires, the popover is
  // dismissed, and the delegate hears of it once.
  tap(anchor);  // anywhere else: consumed, dismisses
  EXPECT_EQ(anchorClicks, 0);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(delegate->dismissed, QStringList({"Pop"}));

  // Programmatic dismissal is silent.
  root->present(popover, false);
  drain();
  popover->dismiss(false);
  drain();
  // Still one entry: a dismissal made by the program does not reach the delegate.
  EXPECT_EQ(delegate->dismissed.size(), 1);
}

TEST_F(PresentationTest, EscapeDismissesSheetsAndPopoversAsTheUser) {
  for (ModalPresentationStyle style : {ModalPresentationStyle::pageSheet, ModalPresentationStyle::formSheet,
                                       ModalPresentationStyle::popover}) {
    SCOPED_TRACE(int(style));
    auto delegate = std::make_shared<CountingDelegate>();
    auto presented = make("S");
    presented->setModalPresentationStyle(style);
    // This gives the popover case an anchor.
    presented->popoverPresentation().sourceView = root->view();
    presented->setPresentationDelegate(delegate);
    root->present(presented, false);
    drain();
    // Escape counts as a user dismissal, so the delegate is told.
    pressEscape();
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(delegate->dismissed, QStringList({"S"}));
  }
  // A full-screen presentation ignores Escape.
  auto full = make("F");
  full->setModalPresentationStyle(ModalPresentationStyle::fullScreen);
  root->present(full, false);
  drain();
  pressEscape();
  EXPECT_EQ(root->presentedViewController(), full.get());
}

TEST_F(PresentationTest, FocusEntersThePresentedViewAndReturns) {
  auto* field = new QPushButton("focus", root->view());
  field->setFocusPolicy(Qt::StrongFocus);
  field->show();
  field->setFocus();
  drain();
  auto sheet = make("S");
  auto* inner = new QPushButton("inner", sheet->view());
  inner->setFocusPolicy(Qt::StrongFocus);
  root->present(sheet, false);
  drain();
  // Into the panel, before its button, which the first Tab reaches.
  EXPECT_EQ(QApplication::focusWidget(), sheet->view());
  pressKey(Qt::Key_Tab);
  EXPECT_TRUE(inner->hasFocus());
  sheet->dismiss(false);
  drain();
  // Dismissal gives focus back to the widget that held it before the presentation.
  EXPECT_TRUE(field->hasFocus());
}

TEST_F(PresentationTest, SheetGeometry) {
  auto page = make("Page");
  root->present(page, false);
  drain();
  EXPECT_EQ(window().panelOf(page.get())->size(), QSize(700, 691));  // min(1024-40, 700) x 90 % of 768
  page->dismiss(false);
  drain();
  auto form = make("Form");
  form->setModalPresentationStyle(ModalPresentationStyle::formSheet);
  root->present(form, false);
  drain();
  // The form sheet is centred: (1024 - 540) / 2 = 242 and (768 - 620) / 2 = 74.
  EXPECT_EQ(window().panelOf(form.get())->size(), QSize(540, 620));
  EXPECT_EQ(window().panelOf(form.get())->mapTo(&window(), QPoint()), QPoint((1024 - 540) / 2, (768 - 620) / 2));
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

class PresentationBusyTest : public testing::UiFixture {};

// Both dismissals are asked for while the presentation is still under way. Both wait for it to
// finish, one dismissal takes place, and both completions run, so the log shows a single appear
// and a single disappear.
TEST_F(PresentationBusyTest, DismissDuringATransitionWaitsForItAndCompletesOnce) {
  auto log = std::make_shared<QStringList>();
  auto root = std::make_shared<testing::RecordingViewController>("Root", log);
  window().setRootViewController(root);
  drain();
  log->clear();
  auto sheet = std::make_shared<testing::RecordingViewController>("S", log);
  int dismissed = 0;
  root->present(sheet, true);
  root->dismiss(true, [&] { ++dismissed; });  // the presentation is still under way
  root->dismiss(true, [&] { ++dismissed; });
  drain();
  EXPECT_EQ(dismissed, 2);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(*log, QStringList({"S willAppear", "S didAppear", "S willDisappear", "S didDisappear"}));
}

}  // namespace
}  // namespace ui
