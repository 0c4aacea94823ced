/*
 * Checks Pulse start on both backends. The logging backend writes a single debug line to the
 * system log for the first start and keeps the secret out of it. The recording backend keeps start
 * calls in the same sequence as the interval call made before them.
 */
#include <gtest/gtest.h>

#include "documents/telemetry.h"
#include "documents/testing/recording_telemetry.h"
#include "platform/log.h"

namespace velto {
namespace {

using testing::RecordingTelemetry;
using testing::TelemetryCall;

constexpr const char* kSecret = "0D0A3E6C-6F0B-4C64-9F3B-2B1C2D3E4F50";

// The second start on the same backend instance finds started_ already set, so only one line is
// captured. The last check looks for the secret anywhere in that line's text.
TEST(PulseStart, DefaultBackendLogsTheFirstStartOnlyAndNeverTheSecret) {
  LoggingTelemetryBackend backend;
  platform::log::Capture capture;
  backend.start(kSecret, {TelemetryService::analytics, TelemetryService::crashes});
  backend.start(kSecret, {TelemetryService::analytics});
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stream, platform::log::Stream::system);
  EXPECT_EQ(lines[0].level, platform::log::kLevelDebug);
  EXPECT_EQ(lines[0].text.find(kSecret), std::string::npos);
}

// Pulse::start goes through Analytics::backend(), so while the recorder is installed the starts
// are recorded and nothing is logged.
TEST(PulseStart, RecordingBackendKeepsStartsInOrderWithTheOtherCalls) {
  RecordingTelemetry telemetry;
  Analytics::setTransmissionInterval(30);
  Pulse::start(kSecret, {TelemetryService::analytics, TelemetryService::crashes});
  // An empty service list is still recorded as a full start call, where the logging backend would
  // ignore any start after its first.
  Pulse::start("other", {});
  const auto calls = telemetry.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, TelemetryCall::Kind::transmissionInterval);
  EXPECT_EQ(calls[1].kind, TelemetryCall::Kind::start);
  EXPECT_EQ(calls[1].secret, kSecret);
  EXPECT_EQ(calls[1].services, (std::vector<TelemetryService>{TelemetryService::analytics, TelemetryService::crashes}));
  EXPECT_EQ(calls[2].secret, "other");
  EXPECT_TRUE(calls[2].services.empty());
}

}  // namespace
}  // namespace velto
