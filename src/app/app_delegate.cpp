#include "app/app_delegate.h"

#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/documents_view_controller.h"
#include "documents/telemetry.h"
#include "platform/configured_value.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/user_defaults.h"
#include "tessellum/core/values.h"
#include "ui/appearance.h"
#include "ui/system_color.h"

namespace velto {

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

ui::NavigationController& AppDelegate::projectsNavigationController() {
  if (projectsNavigationController_ == nullptr) {
    projectsNavigationController_ =
        std::make_shared<ui::NavigationController>(documentsViewController());
    projectsNavigationController_->setToolbarHidden(false);
    projectsNavigationController_->setBarStyle(ui::BarStyle::black);
  }
  return *projectsNavigationController_;
}

std::shared_ptr<DocumentsViewController> AppDelegate::documentsViewController() {
  if (documentsViewController_ == nullptr) documentsViewController_ = DocumentsViewController::create();
  return documentsViewController_;
}

ui::Window& AppDelegate::mainWindow() {
  if (mainWindow_ == nullptr) {
    mainWindow_ = std::make_unique<ui::Window>();
    mainWindow_->resize(kWindowWidth, kWindowHeight);
    projectsNavigationController();
    mainWindow_->setRootViewController(projectsNavigationController_);
  }
  return *mainWindow_;
}

std::string AppDelegate::builtInTelemetrySecret() { return VELTO_PULSE_APP_SECRET; }

std::string AppDelegate::telemetrySecret() {
  return platform::configuredValue(kSecretEnvironmentVariable, kSecretDefaultsKey).value_or(builtInTelemetrySecret());
}

bool AppDelegate::willFinishLaunching(platform::Application&, const platform::LaunchOptions&) {
  Analytics::setTransmissionInterval(kTransmissionIntervalSeconds);
  Pulse::start(telemetrySecret(), {TelemetryService::analytics, TelemetryService::crashes});
  return true;
}

namespace testing {

namespace {
// From memory, so the compiler cannot see the fault and drop the store.
volatile std::uintptr_t testCrashAddress = 0x10;
}  // namespace

void crashForTesting() {
  *reinterpret_cast<volatile int*>(testCrashAddress) = 1;
  asm volatile("" ::: "memory");  // keeps the call from becoming a tail call
}

void throwForTesting() {
  throw std::runtime_error("crash for testing");
  asm volatile("" ::: "memory");
}

}  // namespace testing

namespace {

void scheduleTestCrash() {
  const char* value = std::getenv(AppDelegate::kTestCrashVariable);
  if (value == nullptr) return;
  const std::string kind = value;
  if (kind != "segv" && kind != "abort" && kind != "cxx") {
    platform::log::system(std::string("Ignored ") + AppDelegate::kTestCrashVariable + "=" + kind);
    return;
  }
  platform::MainQueue::shared()->async([kind] {
    if (kind == "segv") testing::crashForTesting();
    if (kind == "abort") std::abort();
    if (kind == "cxx") testing::throwForTesting();
  });
}

}  // namespace

bool AppDelegate::didFinishLaunching(platform::Application&, const platform::LaunchOptions& options) {
  ui::Appearance& appearance = ui::Appearance::shared();
  appearance.navigationTint = Qt::white;
  appearance.navigationBarTint = Qt::black;
  appearance.opaqueNavigationBar = true;
  appearance.switchOnTint = ui::SystemColor::systemBlue();
  // The core may call from any thread; every call shows its own alert, on main.
  vl::RegisterAlertHandler([](std::string title, std::string message) {
    platform::MainQueue::shared()->async([title = std::move(title), message = std::move(message)] {
      ui::showLegacyAlert(QString::fromStdString(title), QString::fromStdString(message), kAlertButtonTitle);
    });
  });
  mainWindow().makeKeyAndVisible();
  scheduleTestCrash();
  if (options.shortcutType && !options.shortcutType->empty()) performShortcut(*options.shortcutType);
  return true;
}

bool AppDelegate::openURL(platform::Application&, const std::string& url, const platform::OpenURLOptions& options) {
  platform::log::system(std::string("Not opened, files from outside are not taken in yet: ") + url +
                        " (open in place: " + (options.openInPlace ? "yes" : "no") +
                        ", move: " + (options.moveDocumentOnOpen ? "yes" : "no") + ")");
  return false;
}

bool AppDelegate::performActionForShortcutItem(platform::Application&, const std::string& type) {
  performShortcut(type);
  return true;
}

void AppDelegate::performShortcut(const std::string&) {}

}  // namespace velto
