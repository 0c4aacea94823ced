/*
 * Tests of the progress overlay on a virtual clock. Each test puts a 600 by 400 host with one
 * button beneath it into the fixture window, shows overlays over that host, moves the clock with
 * at() and checks visibility, animation state, geometry, delegate and completion calls, and
 * destruction. Overlays that leave their view are deleted later, so the tests hold them in
 * QPointer and check for null. The fixture turns the animator on for each test and resets the
 * shared appearance afterwards, so colours set in one test do not reach the next.
 */
#include "hud/progress_hud.h"

#include <gtest/gtest.h>

#include <iostream>

#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "ui/animator.h"
#include "ui/brief_message.h"
#include "ui/controls.h"
#include "ui/system_font.h"
#include "ui/testing/ui_fixture.h"
#include "ui/window.h"

namespace kh {
namespace {

using namespace std::chrono_literals;

// Keeps each overlay passed to hudWasHidden, in call order, so a test can count hides and see
// which overlay went.
class RecordingDelegate : public ProgressHUDDelegate {
 public:
  void hudWasHidden(ProgressHUD& hud) override { hidden.push_back(&hud); }
  std::vector<ProgressHUD*> hidden;
};

class ProgressHUDTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    UiFixture::SetUp();
    // With the animator on, shows and hides take kAnimationSeconds on the virtual clock, so tests
    // can look at an overlay part way through its animation.
    ui::Animator::setEnabledForTesting(true);
    host_ = new QWidget(&window());
    // The button laid out inside the host lets a test click beneath an overlay and see whether the
    // click gets through.
    host_->setGeometry(0, 0, 600, 400);
    auto* column = new QVBoxLayout(host_);
    beneath_ = new QPushButton("Beneath", host_);
    column->addWidget(beneath_);
    host_->show();
    drain();
  }
  void TearDown() override {
    // Deleting the host also deletes any overlay still parented to it. The appearance is then
    // reset because appearance() is one shared object for all overlays.
    delete host_;
    drain();
    ProgressHUD::appearance() = {};
    ui::Animator::setEnabledForTesting(false);
    UiFixture::TearDown();
  }
  // Moves the virtual clock to `t` seconds after the test's start of timing.
  void at(double t) {
    // Example: with start_ at S, at(0.3) moves the clock to S + 300 ms. If the clock is already
    // past the target it is left alone, so time never runs backwards, but drain() is still called.
    const auto target = start_ + std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(t));
    const auto now = clock().now();
    if (target > now) clock().advance(target - now);
    drain();
  }
  // Tests with several timed phases call this again, so each phase's at() values count from zero.
  void startTiming() { start_ = clock().now(); }

  QWidget* host_ = nullptr;
  QPushButton* beneath_ = nullptr;
  platform::MonoTime start_;
};

TEST_F(ProgressHUDTest, TheEditorsMessageShowsFadesAndLeaves) {
  auto delegate = std::make_shared<RecordingDelegate>();
  int completions = 0;
  int clicks = 0;
  QObject::connect(beneath_, &QPushButton::clicked, [&] { ++clicks; });
  startTiming();
  QPointer<ProgressHUD> hud = ProgressHUD::showHUDAddedTo(host_, true);
  // With interaction off, the click at 1.0 s reaches the button beneath, so clicks becomes 1.
  hud->setUserInteractionEnabled(false);
  hud->setMode(ProgressHUD::text);
  hud->label()->setText("Copied Frame");
  hud->delegate = delegate;
  hud->completionBlock = [&] { ++completions; };
  hud->hideAnimated(true, 2.0);
  EXPECT_EQ(hud->parentWidget(), host_);
  EXPECT_EQ(hud->label()->font(), ui::systemFont(16, ui::FontWeight::bold));

  // 0.3 s equals kAnimationSeconds, so the show animation has ended at full opacity.
  at(0.3);
  EXPECT_EQ(hud->bezelEffect()->opacity(), 1.0);
  EXPECT_TRUE(hud->isVisible());
  const QRect bezel = hud->bezelView()->geometry();
  EXPECT_NEAR(bezel.center().x(), host_->width() / 2, 1);
  EXPECT_NEAR(bezel.center().y(), host_->height() / 2, 1);
  at(1.0);
  QTest::mouseClick(beneath_, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // The 2 s hide delay counts from time 0. The exit animation starts exactly at 2.0 and lasts 0.3
  // s, so at 2.3 the overlay is off its view.
  at(1.99);
  EXPECT_FALSE(hud->hasFinished());
  EXPECT_FALSE(hud->isAnimatingOut());
  at(2.0);
  EXPECT_TRUE(hud->isAnimatingOut());
  EXPECT_EQ(hud->parentWidget(), host_);
  at(2.3);
  // The overlay may already be deleted or only detached. After the next drain the guarded pointer
  // is expected to be null, and HUDForView finds nothing.
  EXPECT_TRUE(hud == nullptr || hud->parentWidget() == nullptr);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(delegate->hidden.size(), 1u);
  drain();
  EXPECT_TRUE(hud == nullptr);
  EXPECT_EQ(ProgressHUD::HUDForView(host_), nullptr);
}

// The UI layer's brief messages, once installed, are text overlays: the message above its details,
// clicks passing through, gone after their seconds.
TEST_F(ProgressHUDTest, BriefMessagesAreTextOverlaysThatGoByThemselves) {
  int clicks = 0;
  QObject::connect(beneath_, &QPushButton::clicked, [&] { ++clicks; });
  // Once installed, ui::showBriefMessage produces a text overlay, which HUDForView then finds on
  // the host.
  installBriefMessages();
  startTiming();
  ui::showBriefMessage(host_, "Saved", "~/Pictures/sprites/walk-cycle-export.gif");
  QPointer<ProgressHUD> hud = ProgressHUD::HUDForView(host_);
  ASSERT_NE(hud, nullptr);
  EXPECT_EQ(hud->mode(), ProgressHUD::text);
  EXPECT_EQ(hud->label()->text(), "Saved");
  EXPECT_EQ(hud->detailsLabel()->text(), "~/Pictures/sprites/walk-cycle-export.gif");
  at(0.3);
  EXPECT_TRUE(hud->isVisible());
  // The label sits fully above the details label, with no overlap.
  EXPECT_LT(hud->label()->geometry().bottom(), hud->detailsLabel()->geometry().top());
  // A path that fits reads on one line; details longer than the view allows wrap within it.
  const int line = hud->detailsLabel()->fontMetrics().lineSpacing();
  EXPECT_LT(hud->detailsLabel()->height(), 2 * line);
  // This second overlay, made with showMessage and 1 second, has details wider than the view. They
  // must wrap to at least two lines while the bezel stays inside the host.
  QPointer<ProgressHUD> longer = ProgressHUD::showMessage(
      host_, "Saved", "a name of many words that is far too long for one line in a view of six hundred points", 1.0);
  drain();
  EXPECT_GE(longer->detailsLabel()->height(), 2 * line);
  EXPECT_TRUE(host_->rect().contains(longer->bezelView()->geometry()));
  QTest::mouseClick(beneath_, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  // The first message leaves on its own kBriefMessageSeconds timer. It is still at rest 10 ms
  // before that and starts its exit exactly at that time.
  at(kBriefMessageSeconds - 0.01);
  EXPECT_FALSE(hud->isAnimatingOut());
  at(kBriefMessageSeconds);
  EXPECT_TRUE(hud->isAnimatingOut());
  at(kBriefMessageSeconds + 0.3);
  drain();
  EXPECT_TRUE(hud == nullptr);
  // Clears the presenter so later tests' brief messages do not become overlays.
  ui::setBriefMessagePresenter(nullptr);
}

// Worked timeline. The first overlay hides at 2.0 and the second, shown at 0.1, hides at 2.1. At
// 2.05 HUDForView skips the finished first and returns the second. At 2.15 both are finished, so
// it returns null. The first leaves its view at 2.3 and the second at 2.4.
TEST_F(ProgressHUDTest, TwoMessagesEachLeaveOnTheirOwnTimer) {
  startTiming();
  QPointer<ProgressHUD> first = ProgressHUD::showHUDAddedTo(host_, true);
  first->hideAnimated(true, 2.0);
  at(0.1);
  QPointer<ProgressHUD> second = ProgressHUD::showHUDAddedTo(host_, true);
  second->hideAnimated(true, 2.0);
  EXPECT_EQ(ProgressHUD::HUDForView(host_), second.data());
  at(2.05);
  EXPECT_TRUE(first->hasFinished());
  EXPECT_EQ(ProgressHUD::HUDForView(host_), second.data());  // the hiding one is skipped
  at(2.15);
  EXPECT_EQ(ProgressHUD::HUDForView(host_), nullptr);
  at(2.35);
  EXPECT_TRUE(first == nullptr || first->parentWidget() == nullptr);
  EXPECT_EQ(second->parentWidget(), host_);
  at(2.45);
  drain();
  EXPECT_TRUE(second == nullptr);
}

TEST_F(ProgressHUDTest, GraceAndMinimumShowTimes) {
  auto delegate = std::make_shared<RecordingDelegate>();
  int completions = 0;
  startTiming();
  // Removed from its view once hidden, the overlay is destroyed (its view owned it): it is held
  // through a guarded pointer.
  QPointer<ProgressHUD> hud = new ProgressHUD(host_);
  hud->removeFromSuperViewOnHide = true;
  hud->graceTime = 1.0;
  hud->delegate = delegate;
  hud->completionBlock = [&] { ++completions; };
  hud->showAnimated(true);
  at(0.5);
  EXPECT_FALSE(hud->isVisible());
  EXPECT_FALSE(hud->showStarted().has_value());
  hud->hideAnimated(true);
  at(1.5);
  // At 1.5 s the overlay has finished without ever appearing. Since removeFromSuperViewOnHide is
  // set it left the host and was scheduled for deletion, and sending DeferredDelete events carries
  // that deletion out. Completion and delegate still fire once each.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(hud == nullptr) << "finished without appearing: taken off its view and gone";
  EXPECT_TRUE(host_->findChildren<ProgressHUD*>().isEmpty());
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(delegate->hidden.size(), 1u);

  startTiming();
  QPointer<ProgressHUD> held = new ProgressHUD(host_);
  // Shown without animation at 0, this overlay is asked to hide at 0.2 s. Its minimum show time
  // holds the exit back until 1.0 s, so at 0.99 it is still at full opacity.
  held->minShowTime = 1.0;
  held->showAnimated(false);
  at(0.2);
  held->hideAnimated(true);
  at(0.99);
  EXPECT_FALSE(held->isAnimatingOut());
  EXPECT_EQ(held->bezelEffect()->opacity(), 1.0);
  at(1.0);
  EXPECT_TRUE(held->isAnimatingOut());

  // A show during a pending delayed hide cancels it; the delay counts from the call.
  startTiming();
  held->showAnimated(false);
  held->hideAnimated(true, 1.0);
  at(0.5);
  held->showAnimated(false);
  at(1.5);
  EXPECT_FALSE(held->hasFinished());
  // A non-animated hide with a 1 s delay, called at 1.5 s, finishes exactly at 2.5 s.
  held->hideAnimated(false, 1.0);
  at(2.49);
  EXPECT_FALSE(held->hasFinished());
  at(2.5);
  EXPECT_TRUE(held->hasFinished());
  delete held;
}

TEST_F(ProgressHUDTest, AnimationTypesStartAndEndAtTheirScales) {
  struct Case {
    int type;
    double startScaleIn;  // 0: none (stays 1)
    double endScaleOut;
  };
  // fade keeps scale 1 both ways. zoom starts and ends at 0.5. zoomOut grows down from 1.5 and
  // leaves shrinking to 0.5. zoomIn does the reverse. For every type, both opacities run 0 to 1 on
  // the way in and 1 to 0 on the way out.
  const Case cases[] = {{ProgressHUD::fade, 1.0, 1.0},
                        {ProgressHUD::zoom, 0.5, 0.5},
                        {ProgressHUD::zoomOut, 1.5, 0.5},
                        {ProgressHUD::zoomIn, 0.5, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    startTiming();
    QPointer<ProgressHUD> hud = new ProgressHUD(host_);
    hud->animationType = c.type;
    hud->showAnimated(true);
    // Checked right after showAnimated, before the clock moves, so this is the starting scale.
    EXPECT_DOUBLE_EQ(hud->bezelEffect()->scale(), c.startScaleIn);
    at(0.3);
    EXPECT_DOUBLE_EQ(hud->bezelEffect()->scale(), 1.0);
    EXPECT_DOUBLE_EQ(hud->bezelEffect()->opacity(), 1.0);
    EXPECT_DOUBLE_EQ(hud->backgroundOpacity(), 1.0);
    hud->hideAnimated(true);
    // The hide begins at 0.3 s, so at 0.6 s it has run its full 0.3 s.
    at(0.6);
    EXPECT_DOUBLE_EQ(hud->bezelEffect()->scale(), c.endScaleOut);
    EXPECT_DOUBLE_EQ(hud->bezelEffect()->opacity(), 0.0);
    EXPECT_DOUBLE_EQ(hud->backgroundOpacity(), 0.0);
    delete hud;
  }
}

TEST_F(ProgressHUDTest, LayoutTable) {
  auto* hud = new ProgressHUD(host_);
  hud->setMode(ProgressHUD::text);
  hud->label()->setText("Selected All");
  hud->showAnimated(false);
  hud->layoutNow();
  const QSize label = hud->label()->sizeHint();
  QRect bezel = hud->bezelView()->geometry();
  // The default margin of 20 on each side makes the bezel the label's size hint plus 40 in each
  // direction. Child geometry is relative to the bezel, so the label's top is 20.
  EXPECT_EQ(bezel.width(), label.width() + 40);
  EXPECT_EQ(bezel.height(), label.height() + 40);
  EXPECT_NEAR(bezel.center().x(), host_->rect().center().x(), 1);
  EXPECT_NEAR(bezel.center().y(), host_->rect().center().y(), 1);
  EXPECT_EQ(hud->label()->geometry().top(), 20);

  // A details text adds 4 and its height; an untitled button adds nothing.
  hud->detailsLabel()->setText("2 of 4");
  hud->layoutNow();
  const int details = hud->detailsLabel()->height();
  EXPECT_EQ(hud->bezelView()->height(), label.height() + 40 + 4 + details);
  // QRect::bottom() is inclusive, hence the +1 before the 4-point spacing.
  EXPECT_EQ(hud->detailsLabel()->geometry().top(), hud->label()->geometry().bottom() + 1 + 4);
  hud->detailsLabel()->setText("");

  // Mode 1 puts the 37-point round view and 4 above the label.
  hud->setMode(ProgressHUD::determinate);
  hud->layoutNow();
  EXPECT_EQ(hud->bezelView()->height(), label.height() + 40 + 37 + 4);
  hud->setMode(ProgressHUD::text);

  // A huge downward offset is clamped so the bezel keeps the 20 margin from the host's bottom
  // edge, which puts its bottom at 380 in a 400-high host.
  hud->setOffset(QPointF(0, 1000));
  hud->layoutNow();
  EXPECT_EQ(hud->bezelView()->geometry().bottom() + 1, host_->height() - 20);
  hud->setOffset(QPointF());

  hud->setMinSize(QSizeF(200, 100));
  hud->layoutNow();
  // The bezel grows to the minimum size 200 by 100, and the label is centred in the taller bezel.
  EXPECT_EQ(hud->bezelView()->size(), QSize(200, 100));
  EXPECT_EQ(hud->label()->geometry().center().y(), 50);  // the extra height split above and below
  hud->setMinSize(QSizeF());

  hud->setSquare(true);
  hud->layoutNow();
  EXPECT_EQ(hud->bezelView()->width(), hud->bezelView()->height());
  EXPECT_EQ(hud->bezelView()->width(), label.width() + 40);
  hud->setSquare(false);

  // Two hundred W's are wider than the host, so the bezel spans 20 to 580 in the 600-wide host.
  // The label is kept within the bezel's margins.
  hud->label()->setText(QString(200, QChar('W')));
  hud->layoutNow();
  bezel = hud->bezelView()->geometry();
  EXPECT_EQ(bezel.left(), 20);
  EXPECT_EQ(bezel.right() + 1, host_->width() - 20);
  EXPECT_GE(hud->label()->geometry().left(), 20);
  EXPECT_LE(hud->label()->geometry().right() + 1, bezel.width() - 20);
  delete hud;
}

TEST_F(ProgressHUDTest, ModesAndColours) {
  auto* hud = new ProgressHUD(host_);
  // Indeterminate mode gives an activity indicator in the content colour.
  auto* spinner = qobject_cast<ui::ActivityIndicator*>(hud->indicator());
  ASSERT_NE(spinner, nullptr);
  EXPECT_EQ(spinner->color(), hud->contentColor());
  hud->setMode(ProgressHUD::determinate);
  auto* round = qobject_cast<RoundProgressView*>(hud->indicator());
  ASSERT_NE(round, nullptr);
  EXPECT_FALSE(round->isAnnular());
  // Determinate and annular modes reuse one round view and only toggle its annular look. The
  // progress value is carried over to the bar when the mode changes to it.
  hud->setMode(ProgressHUD::annularDeterminate);
  EXPECT_EQ(hud->indicator(), round);
  EXPECT_TRUE(round->isAnnular());
  hud->setMode(ProgressHUD::determinate);
  EXPECT_EQ(hud->indicator(), round);
  EXPECT_FALSE(round->isAnnular());
  hud->setProgress(0.4f);
  EXPECT_FLOAT_EQ(round->progress(), 0.4f);
  hud->setMode(ProgressHUD::determinateHorizontalBar);
  auto* bar = qobject_cast<BarProgressView*>(hud->indicator());
  ASSERT_NE(bar, nullptr);
  EXPECT_FLOAT_EQ(bar->progress(), 0.4f);
  auto* custom = new QWidget;
  custom->setFixedSize(30, 30);
  hud->setCustomView(custom);
  EXPECT_EQ(hud->indicator(), bar);  // not mode 4: nothing changes
  // A custom view becomes the indicator only in customViewMode, and text mode has no indicator.
  hud->setMode(ProgressHUD::customViewMode);
  EXPECT_EQ(hud->indicator(), custom);
  hud->setMode(ProgressHUD::text);
  EXPECT_EQ(hud->indicator(), nullptr);
  delete custom;

  // Re-colouring, with and without the appearance's colours.
  const QColor red(255, 0, 0), green(0, 255, 0);
  hud->setMode(ProgressHUD::indeterminate);
  // The content colour tints the indicator, the label text and the button's normal title.
  hud->setContentColor(red);
  EXPECT_EQ(qobject_cast<ui::ActivityIndicator*>(hud->indicator())->color(), red);
  EXPECT_EQ(hud->label()->palette().color(QPalette::WindowText), red);
  EXPECT_EQ(hud->button()->titleColor(ProgressHUDRoundedButton::State::normal), red);
  // Any appearance colour that is set takes precedence for its slot. The round view's progress
  // tint and the bar's progress colour still follow the content colour (blue), while the
  // background tint and line colour become green.
  ProgressHUD::appearance().activityIndicatorColor = green;
  ProgressHUD::appearance().roundBackgroundTintColor = green;
  ProgressHUD::appearance().barLineColor = green;
  hud->setContentColor(QColor(0, 0, 255));
  EXPECT_EQ(qobject_cast<ui::ActivityIndicator*>(hud->indicator())->color(), green);
  hud->setMode(ProgressHUD::determinate);
  round = qobject_cast<RoundProgressView*>(hud->indicator());
  EXPECT_EQ(round->progressTintColor(), QColor(0, 0, 255));
  EXPECT_EQ(round->backgroundTintColor(), green);
  hud->setMode(ProgressHUD::determinateHorizontalBar);
  bar = qobject_cast<BarProgressView*>(hud->indicator());
  EXPECT_EQ(bar->progressColor(), QColor(0, 0, 255));
  EXPECT_EQ(bar->lineColor(), green);
  ProgressHUD::appearance() = {};
  // With the appearance cleared, the content colour reaches the bar's line again.
  hud->setContentColor(red);
  EXPECT_EQ(bar->lineColor(), red);

  // Progress object and motion effects.
  auto progress = std::make_shared<Progress>();
  hud->showAnimated(false);
  // A progress object on a shown overlay starts the display link. After 20 ms of clock, the bar
  // reads 0.75 from the object.
  hud->setProgressObject(progress);
  EXPECT_TRUE(hud->isDisplayLinkRunning());
  progress->setFractionCompleted(0.75);
  clock().advance(20ms);
  drain();
  EXPECT_FLOAT_EQ(bar->progress(), 0.75f);
  hud->setDefaultMotionEffectsEnabled(true);
  EXPECT_EQ(hud->bezelMotionEffects().size(), 2u);
  hud->setDefaultMotionEffectsEnabled(false);
  EXPECT_TRUE(hud->bezelMotionEffects().empty());
  // Hiding without animation stops the display link at once.
  hud->hideAnimated(false);
  EXPECT_FALSE(hud->isDisplayLinkRunning());
  delete hud;
}

TEST_F(ProgressHUDTest, FollowsTheViewsSize) {
  auto* hud = new ProgressHUD(host_);
  // The overlay follows its host's resize to 500 by 300.
  host_->resize(500, 300);
  drain();
  EXPECT_EQ(hud->geometry(), host_->rect());
  hud->setGeometry(0, 0, 10, 10);
  // After a manual setGeometry, the orientation notification snaps the overlay back to the host's
  // rect.
  platform::NotificationCenter::defaultCenter().post(ui::Window::kOrientationDidChangeNotification);
  drain();
  EXPECT_EQ(hud->geometry(), host_->rect());
  delete hud;
}

TEST_F(ProgressHUDTest, AnimatorSpringEndsAtItsTargetsOnce) {
  // Both with and without animation, one run calls its completion exactly once after 300 ms. With
  // animation off, the property lands on its target of 2.0.
  for (bool enabled : {true, false}) {
    ui::Animator::setEnabledForTesting(enabled);
    auto* effect = new BezelEffect(host_);
    int completions = 0;
    ui::Animator::run(ui::Seconds(0.3), ui::Spring{0.7, 4.0}, [&] { ui::Animator::animate(effect, "scale", 2.0); },
                      [&](bool) { ++completions; });
    clock().advance(300ms);
    drain();
    EXPECT_EQ(completions, 1) << enabled;
    if (!enabled) EXPECT_DOUBLE_EQ(effect->scale(), 2.0);
    delete effect;
  }
  // Spring{1.0, 0} gives 0 at fraction 0, 1 at fraction 1, and nearly 1 at 0.99. Spring{0.5, 0}
  // already exceeds 1 at 0.4.
  EXPECT_DOUBLE_EQ(ui::Animator::springProgress(ui::Spring{1.0, 0}, ui::Seconds(0.3), 0), 0);
  EXPECT_DOUBLE_EQ(ui::Animator::springProgress(ui::Spring{1.0, 0}, ui::Seconds(0.3), 1), 1);
  EXPECT_NEAR(ui::Animator::springProgress(ui::Spring{1.0, 0}, ui::Seconds(0.3), 0.99), 1, 0.01);
  EXPECT_GT(ui::Animator::springProgress(ui::Spring{0.5, 0}, ui::Seconds(0.3), 0.4), 1.0);  // overshoot
}

}  // namespace
}  // namespace kh
