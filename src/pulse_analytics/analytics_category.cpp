/*
 * Keeps one process-wide state behind a mutex that ties activation to the appearance-hook
 * installer. Whichever of activateCategory and setAppearanceHookInstaller comes second sees the
 * other's part and calls install, which passes the installer to a resettable once-guard. Both
 * methods copy what they need under the lock and run the installer after releasing it, so an
 * installer that calls back into this class does not block on the non-recursive mutex. The same
 * mutex guards the missed page name that viewControllerWillAppear stores while the service is
 * unavailable.
 */
#include "pulse_analytics/analytics_category.h"

#include <mutex>

#include "platform/resettable_once.h"
#include "pulse_analytics/analytics.h"

namespace tlm {

namespace {

// The suffix is stripped only when the name is longer than it, so a class named exactly
// "ViewController" keeps that name.
constexpr std::string_view kViewControllerSuffix = "ViewController";

struct CategoryState {
  std::mutex lock;
  std::optional<std::string> missedPage;
  std::function<void()> installer;
  bool activationRequested = false;
  platform::ResettableOnce installOnce;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
CategoryState& state() {
  static CategoryState state;
  return state;
}

// An empty installer is skipped, so activating before any registration does not use up the
// once-guard.
void install(const std::function<void()>& installer) {
  if (installer) state().installOnce.call(installer);
}

}  // namespace

void AnalyticsCategory::activateCategory() {
  std::function<void()> installer;
  {
    std::lock_guard lock(state().lock);
    state().activationRequested = true;
    installer = state().installer;
  }
  // If no installer is registered yet this does nothing, and the later registration sees
  // activationRequested and installs then.
  install(installer);
}

void AnalyticsCategory::setAppearanceHookInstaller(std::function<void()> installer) {
  bool activate = false;
  {
    std::lock_guard lock(state().lock);
    state().installer = installer;
    activate = state().activationRequested;
  }
  // Registering before activation only stores the installer, and activateCategory later runs the
  // latest one stored.
  if (activate) install(installer);
}

std::optional<std::string> AnalyticsCategory::pageNameForClassName(std::string_view className) {
  for (const auto excluded : kExcludedClassNames) {
    if (className == excluded) return std::nullopt;
  }
  const auto dot = className.rfind('.');
  // For example, "velto.SettingsViewController" becomes "SettingsViewController" and then
  // "Settings". Exclusion has already been checked on the full name, so
  // "velto.UINavigationController" is still tracked.
  std::string_view name = dot == std::string_view::npos ? className : className.substr(dot + 1);
  if (name.size() > kViewControllerSuffix.size() && name.ends_with(kViewControllerSuffix)) {
    name.remove_suffix(kViewControllerSuffix.size());
  }
  return std::string(name);
}

void AnalyticsCategory::viewControllerWillAppear(const std::string& className) {
  if (!Analytics::isAutoPageTrackingEnabled()) return;
  const auto name = pageNameForClassName(className);
  if (!name) return;
  if (Analytics::sharedInstance()->isAvailable()) {
    // Clearing the missed name first means a page tracked live replaces any page stored while the
    // service was unavailable.
    setMissedPageViewName(std::nullopt);
    Analytics::trackPage(*name);
  } else {
    setMissedPageViewName(*name);
  }
}

std::optional<std::string> AnalyticsCategory::missedPageViewName() {
  std::lock_guard lock(state().lock);
  return state().missedPage;
}

void AnalyticsCategory::setMissedPageViewName(std::optional<std::string> name) {
  std::lock_guard lock(state().lock);
  state().missedPage = std::move(name);
}

void AnalyticsCategory::resetForTesting() {
  std::lock_guard lock(state().lock);
  state().missedPage.reset();
  state().installer = nullptr;
  state().activationRequested = false;
  state().installOnce.resetForTesting();
}

}  // namespace tlm
