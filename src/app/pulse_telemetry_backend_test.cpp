#include "app/pulse_telemetry_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/app_delegate.h"
#include "platform/application.h"
#include "platform/testing/scoped_env.h"
#include "pulse/pulse.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/delegate_forwarder.h"

namespace velto {
namespace {

constexpr const char* kSecret = "6E2C0A41-5B8D-4F37-9C11-2A7D93E0B4F5";

class PulseTelemetryBackendTest : public tlm::testing::PulseFixture {
 protected:
  void TearDown() override {
    platform::Application::shared().resetForTesting();
    PulseFixture::TearDown();
  }
};

TEST_F(PulseTelemetryBackendTest, StartConfiguresTheCoreAtTheLogUrlWithoutLoggingTheSecret) {
  platform::testing::ScopedEnv logUrl(kTelemetryLogUrlVariable, "http://127.0.0.1:9/");
  PulseTelemetryBackend backend;
  backend.start(kSecret, {TelemetryService::analytics, TelemetryService::crashes});
  EXPECT_TRUE(tlm::Pulse::isConfigured());
  EXPECT_EQ(tlm::Pulse::logUrl(), "http://127.0.0.1:9/");
  for (const auto& line : loggedLines()) EXPECT_EQ(line.text.find(kSecret), std::string::npos) << line.text;
}

// The application's own delegate, decorated by the telemetry's delegate forwarder: its openURL
// answer reaches the forwarder's custom delegates.
class OpenURLWatcher : public tlm::CustomApplicationDelegate {
 public:
  bool openURLReturnedValue(platform::Application&, const std::string& url, const platform::OpenURLOptions&,
                            bool returnedValue) override {
    seenUrl = url;
    seenValue = returnedValue;
    return true;
  }
  std::string seenUrl;
  bool seenValue = true;
};

TEST_F(PulseTelemetryBackendTest, TheForwarderDecoratesTheApplicationDelegate) {
  auto forwarder = tlm::AppDelegateForwarder::sharedInstance();
  forwarder->addDelegateSelectorToSwizzle(tlm::kOpenURLOptionsSelector);
  auto watcher = std::make_shared<OpenURLWatcher>();
  forwarder->addDelegate(watcher);

  auto& application = platform::Application::shared();
  auto own = std::make_shared<AppDelegate>();
  application.setDelegate(own);
  ASSERT_NE(application.delegate(), own);
  EXPECT_TRUE(application.delegate()->openURL(application, "/tmp/a.vli", platform::OpenURLOptions{}));
  EXPECT_EQ(watcher->seenUrl, "/tmp/a.vli");
  EXPECT_FALSE(watcher->seenValue) << "the application's own answer comes first";
}

}  // namespace
}  // namespace velto
