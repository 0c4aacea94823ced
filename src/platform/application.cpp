/*
 * Implements the process-wide application object, a singleton made on first use and never
 * destroyed. It holds the state, the delegate (wrapped by the hook as it is set), the services and
 * the feature level. setState, willTerminate and postMemoryWarning each call the delegate first,
 * then post the matching notification through the default centre with the application as sender.
 * Debugger detection and the environment are static: a test override held in an atomic answers
 * first, otherwise a one-time read of /proc or the build type does.
 */
#include "platform/application.h"

#include <atomic>

#include "platform/file_manager.h"
#include "platform/notification_center.h"

namespace platform {

namespace {

constexpr std::size_t kMaxStatusBytes = 64 * 1024;

bool readTracerPid() {
  auto status = FileManager::defaultManager().readFile("/proc/self/status", kMaxStatusBytes);
  if (!status) return false;
  const std::string text(status->begin(), status->end());
  const auto at = text.find("TracerPid:");
  if (at == std::string::npos) return false;
  // 10 is the length of "TracerPid:"; the value after it may be padded with spaces or tabs.
  std::size_t i = at + 10;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // Only a pid starting with 1 to 9 counts as traced, so "0" or a missing value gives false.
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

}  // namespace

Application& Application::shared() {
  static Application* application = new Application();  // lives for the process
  return *application;
}

void Application::setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
  // The hook only wraps a non-null delegate, so clearing the delegate with null bypasses it.
  if (delegate && hook_) delegate = hook_(std::move(delegate));
  delegate_ = std::move(delegate);
}

void Application::setState(ApplicationState state) {
  if (state == state_) return;
  const ApplicationState from = state_;
  state_ = state;
  // Hold the delegate for the whole transition: a callback may set another one.
  const auto delegate = delegate_;
  auto step = [&](void (ApplicationDelegate::*method)(Application&), const char* notification) {
    if (delegate) ((*delegate).*method)(*this);
    post(notification);
  };
  // Example: Active to Background runs willResignActive, then didEnterBackground; Inactive to
  // Active runs only didBecomeActive.
  if (from == ApplicationState::Active) step(&ApplicationDelegate::willResignActive, kApplicationWillResignActiveNotification);
  if (from == ApplicationState::Background) {
    step(&ApplicationDelegate::willEnterForeground, kApplicationWillEnterForegroundNotification);
  }
  if (state == ApplicationState::Background) {
    step(&ApplicationDelegate::didEnterBackground, kApplicationDidEnterBackgroundNotification);
  }
  if (state == ApplicationState::Active) step(&ApplicationDelegate::didBecomeActive, kApplicationDidBecomeActiveNotification);
}

void Application::willTerminate() {
  if (const auto delegate = delegate_) delegate->willTerminate(*this);
  post(kApplicationWillTerminateNotification);
}

void Application::postMemoryWarning() {
  if (const auto delegate = delegate_) delegate->didReceiveMemoryWarning(*this);
  post(kApplicationDidReceiveMemoryWarningNotification);
}

namespace {
// -1: the real answer; otherwise the answer a test set (0/1, or the environment's value).
std::atomic<int> debuggerOverride{-1};
std::atomic<int> environmentOverride{-1};
}  // namespace

bool Application::isDebuggerAttached() {
  if (const int fixed = debuggerOverride.load(); fixed >= 0) return fixed != 0;
  // The static is initialised once and thread-safely, so a debugger attached later is never
  // noticed.
  static const bool attached = readTracerPid();
  return attached;
}

void Application::setDebuggerAttachedForTesting(std::optional<bool> attached) {
  debuggerOverride.store(attached ? (*attached ? 1 : 0) : -1);
}

void Application::setEnvironmentForTesting(std::optional<ApplicationEnvironment> environment) {
  environmentOverride.store(environment ? static_cast<int>(*environment) : -1);
}

ApplicationEnvironment Application::environment() {
  // -1 means no override; Store (0) and Developer (99) are both non-negative, so either can be
  // forced.
  if (const int fixed = environmentOverride.load(); fixed >= 0) return static_cast<ApplicationEnvironment>(fixed);
#ifdef NDEBUG
  return ApplicationEnvironment::Store;
#else
  return ApplicationEnvironment::Developer;
#endif
}

void Application::post(const char* name) { NotificationCenter::defaultCenter().post(name, this); }

void Application::resetForTesting() {
  state_ = ApplicationState::Inactive;
  delegate_.reset();
  hook_ = nullptr;
  featureLevel_ = kFeatureLevel;
  services_.reset();
  setDebuggerAttachedForTesting(std::nullopt);
  setEnvironmentForTesting(std::nullopt);
}

}  // namespace platform
