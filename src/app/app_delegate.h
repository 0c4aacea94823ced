#pragma once
// The application delegate. Will finish launching starts the telemetry, before any window
// exists; did finish launching sets the look of bars and switches, lets the drawing core show its
// alerts, builds the one window, a navigation controller (black opaque bar, white tint, toolbar
// shown) around the document browser, and performs the shortcut the program was started with.
// Main thread.
#include <memory>
#include <string>

#include "platform/application.h"
#include "ui/navigation_controller.h"
#include "ui/window.h"

namespace velto {

class DocumentsViewController;

class AppDelegate : public platform::ApplicationDelegate {
 public:
  static constexpr int kWindowWidth = 1024;
  static constexpr int kWindowHeight = 768;
  // The flush interval of the usage-analytics channel; set before the telemetry starts, since the
  // service ignores a new interval once it runs.
  static constexpr unsigned kTransmissionIntervalSeconds = 30;
  static constexpr const char* kAlertButtonTitle = "Dismiss";
  // Where the telemetry's application secret comes from, first match wins: the environment, the
  // user defaults, then the value of the build configuration.
  static constexpr const char* kSecretEnvironmentVariable = "VELTO_PULSE_APP_SECRET";
  static constexpr const char* kSecretDefaultsKey = "VeltoPulseAppSecret";
  // Read once after the window is shown: "segv", "abort" or "cxx" crash the program on the main
  // thread (for the crash-reporting tests); any other value is ignored with one log line.
  static constexpr const char* kTestCrashVariable = "VELTO_TEST_CRASH";

  AppDelegate();
  ~AppDelegate() override;

  bool willFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
  bool didFinishLaunching(platform::Application& application, const platform::LaunchOptions& options) override;
  // Files from other programs and the Inbox come with their own work; until then nothing is
  // opened and the request is logged.
  bool openURL(platform::Application& application, const std::string& url,
               const platform::OpenURLOptions& options) override;
  bool performActionForShortcutItem(platform::Application& application, const std::string& type) override;

  // The home-screen shortcut of that type ("ImageAction", "AnimationAction"): a new document of
  // that kind. Comes with the shortcuts' own work; does nothing yet.
  virtual void performShortcut(const std::string& type);

  // The telemetry's application secret; never logged.
  static std::string telemetrySecret();
  // The value of the build configuration.
  static std::string builtInTelemetrySecret();

  // Whether the window was made yet (it is made on first use).
  bool isWindowLoaded() const { return mainWindow_ != nullptr; }
  ui::Window& mainWindow();
  ui::NavigationController& projectsNavigationController();
  // The browser, the navigation controller's root; made once and kept for the application's life.
  std::shared_ptr<DocumentsViewController> documentsViewController();

 private:
  std::shared_ptr<DocumentsViewController> documentsViewController_;
  std::unique_ptr<ui::Window> mainWindow_;
  std::shared_ptr<ui::NavigationController> projectsNavigationController_;
};

namespace testing {
// Writes through address 0x10.
[[gnu::noinline]] void crashForTesting();
// Throws std::runtime_error("crash for testing").
[[gnu::noinline]] void throwForTesting();
}  // namespace testing

}  // namespace velto
