/*
 * Tests the reduction from window snapshots as a table, then tests the tracker against the
 * fixture's real window. After each show or hide, the tests call drain() so the tracker's queued
 * refresh has run before any check. The first tracker test checks that two hides give exactly one
 * change to background. The second checks that the shared application state and its posted
 * notifications follow hiding and showing.
 */
#include "ui/application_state.h"

#include <QSignalSpy>

#include "platform/notification_center.h"
#include "ui/testing/ui_fixture.h"

namespace ui {
namespace {

TEST(ApplicationState, MappingTable) {
  struct Case {
    const char* what;
    std::vector<WindowSnapshot> windows;
    HostState expected;
  };
  // The mixed cases show that focus on any window wins, and that hidden or minimised windows
  // neither count as on screen nor block another window.
  const Case cases[] = {
      {"no window", {}, HostState::background},
      {"focused visible", {{true, false, true}}, HostState::active},
      {"visible, no focus", {{true, false, false}}, HostState::inactive},
      {"minimised", {{true, true, false}}, HostState::background},
      {"hidden", {{false, false, false}}, HostState::background},
      {"one minimised, one focused", {{true, true, false}, {true, false, true}}, HostState::active},
      {"one hidden, one unfocused", {{false, false, false}, {true, false, false}}, HostState::inactive},
  };
  for (const Case& c : cases) {
    // Streaming c.what names the failing case in the report.
    EXPECT_EQ(hostStateFor(c.windows), c.expected) << c.what;
  }
}

class ApplicationStateTrackerTest : public testing::UiFixture {};

TEST_F(ApplicationStateTrackerTest, HidingTheWindowGoesToBackgroundOnce) {
  ApplicationStateTracker tracker;
  EXPECT_NE(tracker.state(), HostState::background);  // the fixture's window is shown
  QSignalSpy changes(&tracker, &ApplicationStateTracker::stateChanged);
  window().hide();
  // The tracker refreshes through a queued call, so the signal only arrives once pending events
  // are processed.
  drain();
  // A second hide must leave the state unchanged, so the spy must still hold one signal.
  window().hide();
  drain();
  ASSERT_EQ(changes.size(), 1);
  EXPECT_EQ(changes[0][0].value<HostState>(), HostState::background);
  window().show();
  drain();
  EXPECT_NE(tracker.state(), HostState::background);
}

}  // namespace
}  // namespace ui

namespace ui {
namespace {

TEST_F(ApplicationStateTrackerTest, TheSharedApplicationFollowsTheWindows) {
  ApplicationStateTracker tracker;
  tracker.bindToApplication();
  // Processes pending events before the observer is added, so posted collects only what the hide
  // and show cause.
  drain();
  QStringList posted;
  platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
      "", nullptr, [&](const platform::Notification& n) { posted << QString::fromStdString(n.name); });
  window().hide();
  drain();
  EXPECT_EQ(platform::Application::shared().state(), platform::ApplicationState::Background);
  EXPECT_TRUE(posted.contains("UIApplicationDidEnterBackgroundNotification"));
  window().show();
  drain();
  // Accepts either active or inactive, since the test only requires leaving background.
  EXPECT_NE(platform::Application::shared().state(), platform::ApplicationState::Background);
  EXPECT_TRUE(posted.contains("UIApplicationWillEnterForegroundNotification"));
}

}  // namespace
}  // namespace ui
