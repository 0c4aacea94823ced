/*
 * Exercises the Analytics facade: the lines the default backend logs, nested RecordingTelemetry
 * scopes that take over and give back the backend, and backend swaps racing with event calls on
 * other threads.
 */
#include "documents/telemetry.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "documents/testing/recording_telemetry.h"
#include "platform/log.h"

namespace velto {
namespace {

using testing::RecordingTelemetry;
using testing::TelemetryCall;

// No recorder is installed here, so each call reaches the logging backend and writes one line;
// properties appear as key=value in parentheses.
TEST(TelemetryTest, DefaultBackendWritesOneDebugLinePerCall) {
  platform::log::Capture capture;
  Analytics::setTransmissionInterval(30);
  Analytics::trackEvent("UseTool", {{"tool", "pencil"}});
  Analytics::trackEvent("NoFontButton");

  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.stream, platform::log::Stream::system);
    EXPECT_EQ(line.level, platform::log::kLevelDebug);
  }
  EXPECT_NE(lines[1].text.find("\"UseTool\" (tool=pencil)"), std::string::npos) << lines[1].text;
  EXPECT_NE(lines[2].text.find("\"NoFontButton\""), std::string::npos) << lines[2].text;
}

TEST(TelemetryTest, RecordingKeepsEveryCallInOrderAndRestoresThePreviousBackend) {
  // Captures whatever backend is current, default or not, to check at the end that the nested
  // recorders put exactly this one back.
  const auto before = Analytics::backend();
  {
    RecordingTelemetry outer;
    Analytics::trackEvent("Outer");
    {
      // inner replaces outer as the backend, so the four calls below land only in inner and outer
      // sees none of them.
      RecordingTelemetry inner;
      Analytics::setTransmissionInterval(30);
      Analytics::trackEvent("ClickFilter", {{"kind", "blur"}});
      // An empty map is recorded as an engaged optional holding an empty map, unlike
      // DidFailToUndo's call without properties, which records nullopt.
      Analytics::trackEvent("ClickFilter", {});
      Analytics::trackEvent("DidFailToUndo");

      TelemetryCall interval{TelemetryCall::Kind::transmissionInterval, 30, "", std::nullopt};
      TelemetryCall withKind{TelemetryCall::Kind::event, 0, "ClickFilter",
                             TelemetryProperties{{"kind", "blur"}}};
      TelemetryCall withEmpty{TelemetryCall::Kind::event, 0, "ClickFilter", TelemetryProperties{}};
      TelemetryCall plain{TelemetryCall::Kind::event, 0, "DidFailToUndo", std::nullopt};
      EXPECT_EQ(inner.calls(), (std::vector<TelemetryCall>{interval, withKind, withEmpty, plain}));
      EXPECT_EQ(inner.eventCount("ClickFilter"), 2u);
      EXPECT_EQ(inner.events(),
                (std::vector<std::string>{"ClickFilter", "ClickFilter", "DidFailToUndo"}));
    }
    // inner's destructor has restored outer, so events reach outer again.
    Analytics::trackEvent("OuterAgain");
    EXPECT_EQ(outer.events(), (std::vector<std::string>{"Outer", "OuterAgain"}));
  }
  EXPECT_EQ(Analytics::backend(), before);
}

TEST(TelemetryTest, ConcurrentEventsAreNeverDeliveredTwiceWhileTheBackendIsSwapped) {
  RecordingTelemetry telemetry;
  constexpr int kThreads = 4;
  constexpr int kEvents = 200;
  std::atomic<int> running{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEvents; ++i) Analytics::trackEvent("E");
      --running;
    });
  }
  std::size_t seenByNested = 0;
  // The main thread installs and removes a fresh recorder over and over while the workers send
  // events; each event goes to whichever backend its call fetched.
  while (running.load() > 0) {
    RecordingTelemetry nested;
    std::this_thread::yield();
    seenByNested += nested.eventCount("E");  // a call may still be in flight into `nested`
  }
  for (auto& thread : threads) thread.join();
  // LE, not EQ: an event whose call fetched `nested` but had not appended when the count was read
  // appears in neither count.
  EXPECT_LE(telemetry.eventCount("E") + seenByNested, static_cast<std::size_t>(kThreads * kEvents));
  // No event is delivered twice; after the swaps, events reach the outer recorder again.
  Analytics::trackEvent("After");
  EXPECT_EQ(telemetry.events().back(), "After");
}

}  // namespace
}  // namespace velto
