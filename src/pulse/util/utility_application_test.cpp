/*
 * Checks how Utility reads the application's state and build environment, and how it opens URLs
 * through the application's services. runInExtension installs a main bundle whose executable path
 * contains ".appex/", which switches on the extension paths. TearDown puts back the built-in
 * bundle and the shared application, so extension mode and recording services do not carry over
 * into later tests.
 */
#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/testing/recording_application_services.h"
#include "pulse/testing/pulse_fixture.h"
#include "pulse/util/utility.h"

namespace tlm {
namespace {

using testing::PulseFixture;

class UtilityApplication : public PulseFixture {
 protected:
  void TearDown() override {
    platform::Bundle::setMainForTesting(nullptr);
    // Clears the state and services set by the tests, since the shared application outlives each
    // test.
    platform::Application::shared().resetForTesting();
    PulseFixture::TearDown();
  }

  static void runInExtension() {
    platform::Bundle::Config config = platform::Bundle::builtInConfig();
    // This path contains ".appex/", which is what the extension check looks for.
    config.executablePath = "/apps/Velto.app/PlugIns/Share.appex/Share";
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
  }
};

TEST_F(UtilityApplication, StateFollowsTheApplicationUnlessInAnExtension) {
  auto& app = platform::Application::shared();
  app.setState(platform::ApplicationState::Background);
  EXPECT_EQ(Utility::applicationState(), ApplicationState::Background);
  app.setState(platform::ApplicationState::Active);
  EXPECT_EQ(Utility::applicationState(), ApplicationState::Active);
  // sharedAppState skips the extension check; only applicationState turns into Extension
  // afterwards.
  EXPECT_EQ(Utility::sharedAppState(), ApplicationState::Active);
  runInExtension();
  EXPECT_EQ(Utility::applicationState(), ApplicationState::Extension);
  // Inside an extension the shared application and its delegate can still be reached.
  EXPECT_EQ(&Utility::sharedApp(), &app);
  EXPECT_EQ(Utility::sharedAppDelegate(), app.delegate());
}

TEST_F(UtilityApplication, EnvironmentAndIdentity) {
  // The expectation is built from the same platform call, so it holds whatever the build
  // environment is.
  const Environment expected = platform::Application::environment() == platform::ApplicationEnvironment::Developer
                                   ? Environment::Other
                                   : Environment::Store;
  EXPECT_EQ(Utility::currentAppEnvironment(), expected);
  EXPECT_EQ(Utility::sdkName(), "pulse.ios");
  EXPECT_EQ(Utility::sdkVersion(), "4.4.3");
}

TEST_F(UtilityApplication, OpenUrlGoesThroughTheServicesOnTheMainQueue) {
  auto services = std::make_shared<platform::testing::RecordingApplicationServices>();
  platform::Application::shared().setServices(services);
  std::vector<OpenUrlState> answers;
  const auto record = [&](OpenUrlState state) { answers.push_back(state); };

  Utility::sharedAppOpenUrl("not a url", {}, record);
  // There is no scheme, so the handler hears Failed before sharedAppOpenUrl returns.
  EXPECT_EQ(answers, std::vector<OpenUrlState>{OpenUrlState::Failed});  // at once

  Utility::sharedAppOpenUrl("https://example.com/a", {}, record);
  // A valid URL is only queued; nothing has been answered until the main queue runs.
  EXPECT_EQ(answers.size(), 1u);  // waits for the main queue
  runLoop().runUntilIdle();
  // From here the recording services answer false, so the next open reports NotOpened.
  services->openURLSucceeds = false;
  Utility::sharedAppOpenUrl("mailto:someone@example.com", {}, record);
  runLoop().runUntilIdle();
  EXPECT_EQ(answers, (std::vector<OpenUrlState>{OpenUrlState::Failed, OpenUrlState::Succeeded, OpenUrlState::NotOpened}));
  // Only the two URLs with a scheme ever reached the services.
  EXPECT_EQ(services->openedURLs, (std::vector<std::string>{"https://example.com/a", "mailto:someone@example.com"}));

  runInExtension();
  Utility::sharedAppOpenUrl("https://example.com/b", {}, record);
  EXPECT_EQ(answers.back(), OpenUrlState::Failed);
  // In an extension the call fails before the services are used, so they still hold two URLs.
  EXPECT_EQ(services->openedURLs.size(), 2u);
}

}  // namespace
}  // namespace tlm
