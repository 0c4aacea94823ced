#pragma once
// The application object: its state (active, inactive, background), its delegate, the
// notifications that go with state changes, and the system services the UI host provides.
// Main thread only, except where a function says otherwise.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace platform {

inline constexpr const char* kApplicationDidBecomeActiveNotification = "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillResignActiveNotification = "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

// How the program was installed: what the telemetry reports as the build's environment.
enum class ApplicationEnvironment { Store = 0, Developer = 99 };

struct LaunchOptions {
  std::optional<std::string> shortcutType;  // the home-screen shortcut the program was started with
  std::vector<std::string> urls;            // files or URLs handed over at launch
  // Another process of the program runs on the same data root (a screenshot or smoke run beside
  // it): what that one keeps for later, such as the recovery folder's files, is left to it.
  bool anotherInstanceRuns = false;
};

struct OpenURLOptions {
  bool openInPlace = false;
  bool moveDocumentOnOpen = false;
};

class Application;

// Told about the application's life; every method has a default that does nothing.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Before any window exists; then didFinishLaunching.
  virtual bool willFinishLaunching(Application&, const LaunchOptions&) { return true; }
  virtual bool didFinishLaunching(Application&, const LaunchOptions&) { return true; }
  virtual void didBecomeActive(Application&) {}
  virtual void willResignActive(Application&) {}
  virtual void didEnterBackground(Application&) {}
  virtual void willEnterForeground(Application&) {}
  virtual void willTerminate(Application&) {}
  virtual void didReceiveMemoryWarning(Application&) {}
  virtual bool openURL(Application&, const std::string& /*url*/, const OpenURLOptions&) { return false; }
  // A home-screen shortcut chosen while the application runs; false when it was not handled.
  virtual bool performActionForShortcutItem(Application&, const std::string& /*type*/) { return false; }
};

// What only the UI host can do; tests use a recording fake.
class ApplicationServices {
 public:
  virtual ~ApplicationServices() = default;
  virtual void openURL(const std::string& url, std::function<void(bool opened)> completion) = 0;
  virtual bool supportsAlternateIcons() const = 0;
  virtual std::optional<std::string> alternateIconName() const = 0;
  virtual void setAlternateIconName(std::optional<std::string> name,
                                    std::function<void(std::optional<Error>)> completion) = 0;
  virtual void requestReview() = 0;
};

class Application {
 public:
  // Wraps a delegate as it is set (the wrapper is what the application then holds and calls).
  using DelegateHook = std::function<std::shared_ptr<ApplicationDelegate>(std::shared_ptr<ApplicationDelegate>)>;

  static constexpr int kFeatureLevel = 16;

  static Application& shared();

  ApplicationState state() const { return state_; }
  // Moves to `state`, calling the delegate and then posting each step's notification, in the
  // platform's order: from background to active "will enter foreground" then "did become
  // active"; from active to background "will resign active" then "did enter background";
  // between active and inactive only the resign / become-active step.
  void setState(ApplicationState state);

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate);
  // Applies to every delegate set after this call.
  void setDelegateHook(DelegateHook hook) { hook_ = std::move(hook); }
  // The hook in place (empty when none): a new hook may keep it and call it after its own work.
  const DelegateHook& delegateHook() const { return hook_; }

  // Tells the delegate and posts the will-terminate notification before returning.
  void willTerminate();
  void postMemoryWarning();

  // Whether a debugger is attached (TracerPid of /proc/self/status, read once). Any thread.
  static bool isDebuggerAttached();
  // Test seams: a fixed answer for isDebuggerAttached() / environment(); none gives the real one
  // again. resetForTesting() clears both.
  static void setDebuggerAttachedForTesting(std::optional<bool> attached);
  static void setEnvironmentForTesting(std::optional<ApplicationEnvironment> environment);
  // The platform level whose behaviour the program follows ("16 and later" branches).
  int featureLevel() const { return featureLevel_; }
  void setFeatureLevelForTesting(int level) { featureLevel_ = level; }
  static ApplicationEnvironment environment();

  // The UI host's services; none in a process without one.
  std::shared_ptr<ApplicationServices> services() const { return services_; }
  void setServices(std::shared_ptr<ApplicationServices> services) { services_ = std::move(services); }

  // Back to the state of a fresh process: inactive, no delegate, hook or services.
  void resetForTesting();

 private:
  Application() = default;
  void post(const char* name);

  ApplicationState state_ = ApplicationState::Inactive;
  std::shared_ptr<ApplicationDelegate> delegate_;
  DelegateHook hook_;
  int featureLevel_ = kFeatureLevel;
  std::shared_ptr<ApplicationServices> services_;
};

}  // namespace platform
