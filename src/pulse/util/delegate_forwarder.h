#pragma once
// Hands application-delegate calls to the telemetry's own delegates without the application
// forwarding them by hand. The application's delegate is wrapped as it is set (through the
// platform application's delegate hook): a forwarded call runs the application's own method
// first, then each registered custom delegate in registration order, each one seeing the result
// so far. A switch in the application's Info map turns the forwarder off.
//
// Messages made before the log level is known are held in a trace buffer and written when the
// entry point first sets the level (`flushTraceBuffer`).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/application.h"

namespace tlm {

// Marks the telemetry's custom delegates.
class CustomDelegate {
 public:
  virtual ~CustomDelegate() = default;
};

// Receives forwarded application-delegate calls with the result returned so far, and returns
// the result to pass on. The default passes it on unchanged.
class CustomApplicationDelegate : public CustomDelegate {
 public:
  virtual bool openURLReturnedValue(platform::Application& application, const std::string& url,
                                    const platform::OpenURLOptions& options, bool returnedValue);
};

inline constexpr const char* kAppDelegateForwarderEnabledKey = "PulseAppDelegateForwarderEnabled";
inline constexpr const char* kOpenURLOptionsSelector = "application:openURL:options:";
inline constexpr const char* kOpenURLDeprecatedSelector = "application:openURL:sourceApplication:annotation:";

class DelegateForwarder {
 public:
  virtual ~DelegateForwarder() = default;

  // Runs and discards the held traces; later traces are written at once.
  static void flushTraceBuffer();
  // Holds `block` while the buffer exists (the first one ever is preceded by "Start buffering
  // traces."), else runs it now.
  static void addTraceBlock(std::function<void()> block);

  // Reads the switch under `key` from the main bundle's Info map (absent: on).
  void setEnabledFromPlistForKey(const std::string& key);
  void setEnabled(bool enabled);  // disabling also forgets the registered delegates
  bool isEnabled() const;

  // Only while enabled. Delegates are held weakly; registration order is kept.
  void addDelegate(const std::shared_ptr<CustomDelegate>& delegate);
  void removeDelegate(const std::shared_ptr<CustomDelegate>& delegate);

  // Asks for a delegate method to be forwarded (only while enabled). The first request also
  // takes over the application's delegate setter.
  void addDelegateSelectorToSwizzle(const std::string& selector);
  std::set<std::string> selectorsToSwizzle() const;
  // Selector name -> the older selector it replaces.
  virtual std::map<std::string, std::string> deprecatedSelectors() const { return {}; }

  // Replaces the queued selectors on `delegate`; gives what the application should hold
  // (a forwarding wrapper, or `delegate` itself when nothing was replaced).
  std::shared_ptr<platform::ApplicationDelegate> swizzleOriginalDelegate(
      std::shared_ptr<platform::ApplicationDelegate> delegate);

 protected:
  DelegateForwarder() = default;

  // The registered delegates still alive, in registration order (the table is pruned).
  std::vector<std::shared_ptr<CustomDelegate>> liveDelegates() const;
  // Serialises forwarding for the whole class.
  static std::mutex& forwardingLock();

  // Subclass hooks: take over the delegate setter (at most once per process) and wrap a
  // delegate whose `selectors` were replaced.
  virtual void replaceSetDelegateOnce() = 0;
  virtual std::shared_ptr<platform::ApplicationDelegate> wrapDelegate(
      std::shared_ptr<platform::ApplicationDelegate> delegate, const std::set<std::string>& selectors) = 0;
  // Whether the delegate can answer `selector` (its own or inherited method).
  virtual bool respondsToSelector(const std::string& selector) const = 0;

 private:
  // Replaces or adds one method; true when the delegate's method now forwards.
  bool swizzleSelector(const std::string& selector, const std::string& className);

  mutable std::mutex lock_;
  bool enabled_ = true;
  std::vector<std::weak_ptr<CustomDelegate>> delegates_;
  std::set<std::string> selectorsToSwizzle_;
};

class AppDelegateForwarder final : public DelegateForwarder, public CustomApplicationDelegate {
 public:
  // The one instance, made (with the switch read) at the first use of the forwarder.
  static std::shared_ptr<AppDelegateForwarder> sharedInstance();
  // Tests: a new instance, and the application's delegate setter may be taken over again (tests
  // reset the platform application as well). The trace buffer comes back as in a fresh process.
  static void resetSharedInstance();

  std::map<std::string, std::string> deprecatedSelectors() const override;

  // Forwards to every registered custom application delegate, passing the result on.
  bool openURLReturnedValue(platform::Application& application, const std::string& url,
                            const platform::OpenURLOptions& options, bool returnedValue) override;

 protected:
  void replaceSetDelegateOnce() override;
  std::shared_ptr<platform::ApplicationDelegate> wrapDelegate(std::shared_ptr<platform::ApplicationDelegate> delegate,
                                                              const std::set<std::string>& selectors) override;
  bool respondsToSelector(const std::string& selector) const override;

 private:
  AppDelegateForwarder() = default;
  friend struct ForwarderAccess;
};

}  // namespace tlm
