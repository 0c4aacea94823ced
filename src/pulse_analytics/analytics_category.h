#pragma once
// Automatic page tracking: every appearing view controller yields a page log named after its
// class, while the service's auto page tracking flag is on. This module has no UI: the layer that
// owns view controllers registers an installer that hooks their appearance and reports each
// controller's class name to viewControllerWillAppear. The installer runs at most once, when
// activation is asked for (or at once when it is registered after that).
//
// Page names come from the part of the class name after its last "." with a trailing
// "ViewController" removed (unless that is the whole name); the platform's container controllers
// are never tracked.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tlm {

class AnalyticsCategory {
 public:
  static constexpr std::array<std::string_view, 5> kExcludedClassNames = {
      "UINavigationController", "UITabBarController", "UISplitViewController", "UIInputWindowController",
      "UIPageViewController"};

  // Any thread. The hook's installer is run once, now or when one is registered.
  static void activateCategory();
  static void setAppearanceHookInstaller(std::function<void()> installer);

  // The page name of a class name; none for the excluded names.
  static std::optional<std::string> pageNameForClassName(std::string_view className);
  // Main thread, after the controller's own viewWillAppear: tracks the page when the flag is on and
  // the service is available, else keeps it as the missed page name (replacing an earlier one).
  static void viewControllerWillAppear(const std::string& className);

  // The last page that appeared while the service could not take it. Any thread.
  static std::optional<std::string> missedPageViewName();
  static void setMissedPageViewName(std::optional<std::string> name);

  // Forgets the missed page, the installer and the activation.
  static void resetForTesting();
};

}  // namespace tlm
