// The application's state and build environment, as the telemetry reads them.
#include <cctype>

#include "platform/application.h"
#include "platform/bundle.h"
#include "platform/main_queue.h"
#include "pulse/util/utility.h"

namespace tlm {

namespace {

// Part of an executable path inside an application extension bundle, e.g.
// "/apps/Velto.app/PlugIns/Share.appex/Share".
constexpr std::string_view kExtensionPathMarker = ".appex/";

// Reads the main bundle on every call, so a bundle swapped in at run time is seen at once.
bool runsInExtension() {
  return platform::Bundle::main()->executablePath().string().find(kExtensionPathMarker) != std::string::npos;
}

// "scheme:rest" with a scheme of a letter followed by letters, digits, "+", "-" or ".".
bool hasUrlScheme(std::string_view url) {
  const std::size_t colon = url.find(':');
  // No colon, or a colon in first place, means no scheme: "not a url" and ":x" both fail.
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

ApplicationState Utility::applicationState() {
  if (runsInExtension()) return ApplicationState::Extension;
  return sharedAppState();
}

platform::Application& Utility::sharedApp() { return platform::Application::shared(); }

std::shared_ptr<platform::ApplicationDelegate> Utility::sharedAppDelegate() { return sharedApp().delegate(); }

ApplicationState Utility::sharedAppState() {
  // Converts by numeric value only, so the platform's state values must line up with Active,
  // Inactive and Background; Extension is never produced here.
  return static_cast<ApplicationState>(static_cast<int>(sharedApp().state()));
}

void Utility::sharedAppOpenUrl(const std::string& url, const platform::OpenURLOptions& /*options*/,
                               std::function<void(OpenUrlState)> completionHandler) {
  auto services = sharedApp().services();
  // These failures call the handler at once, on the caller's thread, before the function returns.
  if (runsInExtension() || !hasUrlScheme(url) || !services) {
    if (completionHandler) completionHandler(OpenUrlState::Failed);
    return;
  }
  // The services pointer and the url are captured by value, so they stay alive until the main
  // queue runs the task.
  platform::MainQueue::shared()->async([services, url, completionHandler = std::move(completionHandler)] {
    // The answer arrives through this callback: true becomes Succeeded and false becomes
    // NotOpened.
    services->openURL(url, [completionHandler](bool opened) {
      if (completionHandler) completionHandler(opened ? OpenUrlState::Succeeded : OpenUrlState::NotOpened);
    });
  });
}

// Developer maps to Other and every other environment maps to Store; Test is never returned.
Environment Utility::currentAppEnvironment() {
  return platform::Application::environment() == platform::ApplicationEnvironment::Developer ? Environment::Other
                                                                                               : Environment::Store;
}

}  // namespace tlm
