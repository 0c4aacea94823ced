// The animation settings screen in a hosting controller in the test window: the loop switch
// through the core, the overlay default and its announcements from any writer, and a screenshot.
#include "animation/animation_settings_view.h"

#include <QDir>
#include <QLabel>

#include <set>

#include "documents/testing/recording_telemetry.h"
#include "platform/testing/build_path.h"
#include "platform/undo_manager.h"
#include "platform/user_defaults.h"
#include "settings/settings_screen.h"
#include "ui/navigation_controller.h"
#include "ui/system_color.h"
#include "ui/testing/ui_fixture.h"

namespace velto {
namespace {

class AnimationSettingsTest : public ui::testing::UiFixture {
 protected:
  void SetUp() override {
    ui::testing::UiFixture::SetUp();
    undo = platform::UndoManager::create();
    // Each setShouldLoop is its own undo step instead of being merged per event, which the loop
    // test relies on when it undoes twice.
    undo->setGroupsByEvent(false);
    animation = vl::Animation::initWithFrames({vl::Cel::initWithSize({8, 8}, {0, 0, 0, 255}, 0.1)});
    animation->setUndoManager(undo);
    // Counts every overlay-changed post and checks that each carries no object and no user info;
    // the tests compare this count with the announcements they expect.
    notes = platform::NotificationCenter::defaultCenter().addObserver(
        kShowPreviousFrameOverlayChangedNotification, nullptr, [this](const platform::Notification& note) {
          EXPECT_EQ(note.object, nullptr);
          EXPECT_TRUE(note.userInfo.empty());
          ++posts;
        });
    auto view = std::make_unique<AnimationSettingsView>(animation);
    // The raw pointer stays valid only while host owns the view, which is until host is reset.
    screen = view.get();
    host = std::make_shared<ui::HostingController>(std::move(view));
    window().setRootViewController(host);
    // Runs the queued main-thread work so that the screen is built and bound before a test starts.
    drain();
  }
  void TearDown() override {
    // Releasing the host and then the window's root drops the owners of the screen, so its model
    // and its hold on the announcer go before the next test.
    host.reset();
    window().setRootViewController(nullptr);
    drain();
    ui::testing::UiFixture::TearDown();
  }
  std::shared_ptr<platform::UndoManager> undo;
  std::shared_ptr<vl::Animation> animation;
  std::shared_ptr<ui::HostingController> host;
  AnimationSettingsView* screen = nullptr;
  platform::ObserverToken notes;
  int posts = 0;
};

TEST_F(AnimationSettingsTest, LoopSwitchWritesThroughTheCoreOnlyOnChange) {
  velto::testing::RecordingTelemetry telemetry;
  // A new animation loops, so the switch starts on and the first tap turns it off.
  ASSERT_TRUE(animation->shouldLoop());
  EXPECT_TRUE(screen->loopSwitch()->isOn());
  tap(screen->loopSwitch());
  EXPECT_FALSE(animation->shouldLoop());
  tap(screen->loopSwitch());
  EXPECT_TRUE(animation->shouldLoop());
  // Two real changes sent two events.
  EXPECT_EQ(telemetry.eventCount("UsedAnimationSettings"), 2u);
  screen->model().setShouldLoop(true);  // the current value: nothing
  EXPECT_EQ(telemetry.eventCount("UsedAnimationSettings"), 2u);
  // Each tap was one undo step: undoing twice goes back to off and then to on, and leaves nothing
  // to undo.
  undo->undo();
  EXPECT_FALSE(animation->shouldLoop());
  undo->undo();
  EXPECT_TRUE(animation->shouldLoop());
  EXPECT_FALSE(undo->canUndo());
}

TEST_F(AnimationSettingsTest, OverlayDefaultIsAnnouncedWhoeverWritesIt) {
  velto::testing::RecordingTelemetry telemetry;
  EXPECT_FALSE(screen->overlaySwitch()->isOn());  // never set: off
  tap(screen->overlaySwitch());
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kShowPreviousFrameOverlayKey));
  // One tap writes the default once, and the announcer posts once; turning the value on also sends
  // EnableOnionSkin.
  EXPECT_EQ(posts, 1);
  EXPECT_EQ(telemetry.events(), std::vector<std::string>{"EnableOnionSkin"});
  tap(screen->overlaySwitch());
  // Turning it off posts again but sends no event.
  EXPECT_EQ(posts, 2);
  EXPECT_EQ(telemetry.eventCount("EnableOnionSkin"), 1u);

  // Another writer: the notification, the event when on, and the switch follows.
  platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, true);
  // The announcement of an outside write arrives only after drain runs the main queue.
  drain();
  EXPECT_EQ(posts, 3);
  EXPECT_EQ(telemetry.eventCount("EnableOnionSkin"), 2u);
  EXPECT_TRUE(screen->overlaySwitch()->isOn());
  platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, true);  // same value
  drain();
  // Writing the same value neither posts nor sends an event.
  EXPECT_EQ(posts, 3);

  // Released: nothing more from it.
  host.reset();
  window().setRootViewController(nullptr);
  drain();
  platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, false);
  drain();
  // With the host gone, the model and its hold on the announcer are gone too, so this write is not
  // announced.
  EXPECT_EQ(posts, 3);
}

// The settings screen shows the same switch. With both screens open a change is announced once,
// whichever switch (or other writer) made it; with one of them gone the other still announces.
TEST_F(AnimationSettingsTest, BothScreensOpenAnnounceOneChangeOnce) {
  velto::testing::RecordingTelemetry telemetry;
  // The settings screen is presented in a navigation controller over the host; the casts below
  // reach it through the first view controller.
  presentSettingsScreen(*host);
  drain();
  auto* navigation = dynamic_cast<ui::NavigationController*>(host->presentedViewController());
  ASSERT_NE(navigation, nullptr);
  auto* hosting = dynamic_cast<ui::HostingController*>(navigation->viewControllers().front().get());
  ASSERT_NE(hosting, nullptr);
  auto& settings = static_cast<SettingsScreen&>(hosting->screen());

  tap(settings.previousFrameOverlaySwitch());
  EXPECT_TRUE(platform::UserDefaults::standard().boolean(kShowPreviousFrameOverlayKey));
  EXPECT_EQ(posts, 1);
  // One post and one event, even though two screens hold the announcer.
  EXPECT_EQ(telemetry.events(), std::vector<std::string>{"EnableOnionSkin"});
  // The animation screen's switch followed, and writing through it is announced once too.
  EXPECT_TRUE(screen->overlaySwitch()->isOn());
  screen->model().setShowsPreviousFrameOverlay(false);
  drain();
  EXPECT_EQ(posts, 2);
  platform::UserDefaults::standard().set(kShowPreviousFrameOverlayKey, true);
  drain();
  EXPECT_EQ(posts, 3);
  // Only the two turns to on sent events: the tap on the settings switch and the outside write.
  EXPECT_EQ(telemetry.eventCount("EnableOnionSkin"), 2u);
  EXPECT_TRUE(settings.previousFrameOverlaySwitch()->isChecked());

  // The settings screen closed: the animation screen alone announces, once.
  host->dismiss(false);
  drain();
  // Dismissed without animation, so one drain is enough for nothing to be presented.
  ASSERT_EQ(host->presentedViewController(), nullptr);
  tap(screen->overlaySwitch());
  EXPECT_EQ(posts, 4);
  // The value was on, so this tap turned it off: one more post, but no new event.
  EXPECT_EQ(telemetry.eventCount("EnableOnionSkin"), 2u);
}

TEST_F(AnimationSettingsTest, Screenshot) {
  auto* view = host->view();
  view->resize(view->sizeHint());
  // Sized to its own hint and taken out of the window, so the grab holds just the screen at its
  // natural size.
  view->setParent(nullptr);
  view->show();
  drain();
  const QImage shot = grab(view);
  QDir folder(QString::fromUtf8(platform::testing::testOutputPath("screenshots")));
  folder.mkpath(".");
  ASSERT_TRUE(shot.save(folder.filePath("animation-settings.png")));
  QStringList texts;
  for (auto* label : view->findChildren<QLabel*>()) {
    // Only labels that are visible and lie fully inside the view count, so a clipped or hidden
    // label fails the checks below.
    if (label->isVisible() && view->rect().contains(label->geometry())) texts << label->text();
  }
  EXPECT_TRUE(texts.contains("Animation Settings"));
  EXPECT_TRUE(texts.contains("Indefinitely Loop Exported Animation"));
  EXPECT_TRUE(texts.contains("Show Previous Frame Overlay"));
  // The on switch's indicator is system blue.
  auto* on = screen->loopSwitch();
  bool blue = false;
  const QRect box(on->mapTo(view, QPoint(0, 0)), on->size());
  for (int y = box.top(); y <= box.bottom() && !blue; ++y) {
    for (int x = box.left(); x <= box.right() && !blue; ++x) {
      blue = shot.pixelColor(x, y) == ui::SystemColor::systemBlue();
    }
  }
  EXPECT_TRUE(blue);
  for (auto* label : view->findChildren<QLabel*>()) {
    const QImage area = shot.copy(QRect(label->mapTo(view, QPoint(0, 0)), label->size()));
    std::set<QRgb> colours;
    for (int y = 0; y < area.height(); ++y) {
      for (int x = 0; x < area.width(); ++x) colours.insert(area.pixel(x, y));
    }
    // A label that drew its text shows more than two colours in its area; a flat or unpainted area
    // shows one or two.
    EXPECT_GT(colours.size(), 2u) << label->text().toStdString();
  }
  view->setParent(nullptr);
}

}  // namespace
}  // namespace velto
