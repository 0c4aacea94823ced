/*
 * Tests the forwarder against the platform's test application and bundle. The tests cover how the
 * Info switch is read and traced, that a disabled forwarder registers nothing, that traces wait
 * for the flush, the order and result of openURL forwarding, the skipping of expired delegates,
 * pass-through of other calls, chaining of setter hooks, and selectors that cannot be replaced.
 * Most tests start from `launchWithSwitch`, which rebuilds the bundle, the application and the
 * shared forwarder, then flushes, so the switch trace is already logged.
 */
#include "pulse/util/delegate_forwarder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/application.h"
#include "platform/bundle.h"
#include "pulse/testing/pulse_fixture.h"

namespace tlm {
namespace {

using testing::PulseFixture;

// These are the exact debug lines `setEnabledFromPlistForKey` traces for the forwarder's switch
// key.
constexpr const char* kEnabledLine =
    "Delegate forwarder for info.plist key 'PulseAppDelegateForwarderEnabled' enabled. It may use swizzling.";
constexpr const char* kDisabledLine =
    "Delegate forwarder for info.plist key 'PulseAppDelegateForwarderEnabled' disabled. It won't use swizzling.";

// The application's own delegate: answers openURL with a fixed value and records the call.
class AppDelegate : public platform::ApplicationDelegate {
 public:
  explicit AppDelegate(bool answer, std::vector<std::string>* calls) : answer_(answer), calls_(calls) {}
  bool openURL(platform::Application&, const std::string&, const platform::OpenURLOptions&) override {
    calls_->push_back("app");
    return answer_;
  }

 private:
  bool answer_;
  // A call log shared with the custom delegates, so the order across all of them can be compared.
  std::vector<std::string>* calls_;
};

// A custom delegate that records the value it saw and answers `answer` (or passes it on).
class Custom : public CustomApplicationDelegate {
 public:
  Custom(std::string name, std::optional<bool> answer, std::vector<std::string>* calls)
      : name_(std::move(name)), answer_(answer), calls_(calls) {}
  bool openURLReturnedValue(platform::Application&, const std::string& url, const platform::OpenURLOptions& options,
                            bool returnedValue) override {
    // The entry format is name:yes|no[:inplace]:url, for example "first:no:inplace:/d/a.vli".
    calls_->push_back(name_ + (returnedValue ? ":yes" : ":no") + (options.openInPlace ? ":inplace" : "") + ":" + url);
    // With no answer set, the value received is passed on.
    return answer_.value_or(returnedValue);
  }

 private:
  std::string name_;
  std::optional<bool> answer_;
  std::vector<std::string>* calls_;
};

// A custom delegate that does not take part in openURL.
class Silent : public CustomApplicationDelegate {};

class DelegateForwarderTest : public PulseFixture {
 protected:
  void SetUp() override {
    PulseFixture::SetUp();
    // Removes any delegate or hook an earlier test left on the shared application.
    platform::Application::shared().resetForTesting();
  }
  void TearDown() override {
    // Drops this test's bundle and resets the application, so later tests see neither this test's
    // switch nor its hook.
    platform::Bundle::setMainForTesting(nullptr);
    platform::Application::shared().resetForTesting();
    PulseFixture::TearDown();
  }

  // A fresh process whose Info map holds `value` under the switch (none: absent).
  static void launchWithSwitch(std::optional<platform::plist::Value> value) {
    auto config = platform::Bundle::builtInConfig();
    // The key is removed first, so "none" really means absent, whatever the built-in configuration
    // holds.
    config.info.remove(kAppDelegateForwarderEnabledKey);
    if (value) config.info.set(kAppDelegateForwarderEnabledKey, *value);
    platform::Bundle::setMainForTesting(std::make_shared<platform::Bundle>(config));
    // The application and the forwarder are reset together, so the setter can be taken over once
    // again on an application without a hook.
    platform::Application::shared().resetForTesting();
    AppDelegateForwarder::resetSharedInstance();
    // Flushing here writes the held switch trace, so tests can check it, and later traces are
    // logged at once.
    DelegateForwarder::flushTraceBuffer();
  }

  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& line : loggedLines()) out.push_back(line.text);
    return out;
  }

  bool open(const std::string& url, bool inPlace = false) {
    auto& app = platform::Application::shared();
    // This goes through whatever the application holds, which is the wrapper once the delegate has
    // been decorated.
    return app.delegate()->openURL(app, url, platform::OpenURLOptions{inPlace, false});
  }

  std::vector<std::string> calls_;
};

TEST_F(DelegateForwarderTest, SwitchFromTheInfoMap) {
  struct Case {
    std::optional<platform::plist::Value> value;
    bool enabled;
  };
  // "NO" stops at 'N' and is off. " 01" skips the blank and the zero to reach '1' and is on. The
  // integer 0 is off.
  const std::vector<Case> cases = {
      {std::nullopt, true}, {platform::plist::Value(false), false}, {platform::plist::Value(true), true},
      {platform::plist::Value("NO"), false}, {platform::plist::Value("YES"), true},
      {platform::plist::Value(0), false}, {platform::plist::Value(" 01"), true},
  };
  for (const auto& c : cases) {
    // Clearing the log keeps an earlier case's switch line from satisfying this case's check.
    clearLogged();
    launchWithSwitch(c.value);
    auto forwarder = AppDelegateForwarder::sharedInstance();
    EXPECT_EQ(forwarder->isEnabled(), c.enabled);
    EXPECT_TRUE(logged(LogLevel::Debug, c.enabled ? kEnabledLine : kDisabledLine));
  }
}

TEST_F(DelegateForwarderTest, DisabledForwarderRegistersNothing) {
  launchWithSwitch(platform::plist::Value(false));
  auto forwarder = AppDelegateForwarder::sharedInstance();
  auto custom = std::make_shared<Custom>("one", true, &calls_);
  forwarder->addDelegate(custom);
  forwarder->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);
  // While disabled, the selector is not queued and the setter is not taken over, so the delegate
  // set next stays undecorated.
  EXPECT_TRUE(forwarder->selectorsToSwizzle().empty());
  platform::Application::shared().setDelegate(std::make_shared<AppDelegate>(false, &calls_));
  EXPECT_FALSE(open("a.vli"));
  // Only the application's own delegate ran: the custom delegate was never registered.
  EXPECT_EQ(calls_, (std::vector<std::string>{"app"}));
}

TEST_F(DelegateForwarderTest, TracesAreHeldUntilTheBufferIsFlushed) {
  // The fixture left a fresh process: the switch line is held.
  EXPECT_FALSE(logged(LogLevel::Debug, kEnabledLine));
  DelegateForwarder::flushTraceBuffer();
  // The start line was queued ahead of the first trace. The stop line is logged after the buffer
  // is dropped, so it comes last.
  EXPECT_EQ(texts(), (std::vector<std::string>{"Start buffering traces.", kEnabledLine,
                                                "Stop buffering traces, flushed."}));
  clearLogged();
  DelegateForwarder::addTraceBlock([] { TLM_LOG_INFO(kPulseLogTag, "later"); });
  DelegateForwarder::flushTraceBuffer();  // nothing left to flush
  // "later" ran at once because the buffer was already gone, and the second flush added nothing.
  EXPECT_EQ(texts(), (std::vector<std::string>{"later"}));
}

TEST_F(DelegateForwarderTest, OpenURLRunsTheAppThenEachCustomDelegateInOrder) {
  launchWithSwitch(std::nullopt);
  auto forwarder = AppDelegateForwarder::sharedInstance();
  // The request comes before `setDelegate`, because only a delegate set after the setter is taken
  // over gets swizzled.
  forwarder->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);
  auto first = std::make_shared<Custom>("first", true, &calls_);
  auto silent = std::make_shared<Silent>();
  auto second = std::make_shared<Custom>("second", std::nullopt, &calls_);
  forwarder->addDelegate(first);
  forwarder->addDelegate(silent);
  forwarder->addDelegate(second);

  auto& app = platform::Application::shared();
  auto own = std::make_shared<AppDelegate>(false, &calls_);
  app.setDelegate(own);
  EXPECT_NE(app.delegate(), own);  // decorated
  EXPECT_TRUE(logged(LogLevel::Debug, "Selector 'application:openURL:options:' of class "
                                      "'tlm::(anonymous namespace)::AppDelegate' is swizzled."));
  EXPECT_TRUE(open("/d/a.vli", true));
  // Trace: the app answers false, "first" sees no and answers true, `Silent` passes true on, and
  // "second" sees yes and keeps it, so the result is true.
  EXPECT_EQ(calls_, (std::vector<std::string>{"app", "first:no:inplace:/d/a.vli", "second:yes:inplace:/d/a.vli"}));

  // Only the first delegate set after the request is decorated.
  auto other = std::make_shared<AppDelegate>(false, &calls_);
  app.setDelegate(other);
  // The hook's first-set flag is spent and the queue is empty, so this delegate is stored as is.
  EXPECT_EQ(app.delegate(), other);
}

TEST_F(DelegateForwarderTest, WithoutCustomDelegatesTheAppsOwnResultComesBack) {
  launchWithSwitch(std::nullopt);
  auto forwarder = AppDelegateForwarder::sharedInstance();
  forwarder->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);
  platform::Application::shared().setDelegate(std::make_shared<AppDelegate>(true, &calls_));
  EXPECT_TRUE(open("x"));
  {
    auto gone = std::make_shared<Custom>("gone", false, &calls_);
    // `gone` expires at the end of this scope, and `liveDelegates` then skips it. The second open
    // still logs only "app" and returns the app's true.
    forwarder->addDelegate(gone);
  }  // a delegate that no longer exists is skipped
  EXPECT_TRUE(open("x"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"app", "app"}));
}

// Every call reaches the application's delegate through the decoration, the launch's first step
// and a shortcut chosen while running included.
TEST_F(DelegateForwarderTest, TheDecoratedDelegatePassesEveryCallOn) {
  // Records the calls that `ForwardingApplicationDelegate` hands straight to the inner delegate.
  class Recording : public platform::ApplicationDelegate {
   public:
    bool willFinishLaunching(platform::Application&, const platform::LaunchOptions&) override {
      calls.push_back("willFinish");
      return false;
    }
    bool didFinishLaunching(platform::Application&, const platform::LaunchOptions&) override {
      calls.push_back("didFinish");
      return true;
    }
    void didBecomeActive(platform::Application&) override { calls.push_back("active"); }
    bool performActionForShortcutItem(platform::Application&, const std::string& type) override {
      calls.push_back("shortcut:" + type);
      return true;
    }
    std::vector<std::string> calls;
  };
  launchWithSwitch(std::nullopt);
  AppDelegateForwarder::sharedInstance()->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);
  auto& app = platform::Application::shared();
  auto own = std::make_shared<Recording>();
  app.setDelegate(own);
  auto decorated = app.delegate();
  ASSERT_NE(decorated, own);
  // The wrapper returns the inner delegate's false unchanged.
  EXPECT_FALSE(decorated->willFinishLaunching(app, {}));
  EXPECT_TRUE(decorated->didFinishLaunching(app, {}));
  decorated->didBecomeActive(app);
  EXPECT_TRUE(decorated->performActionForShortcutItem(app, "ImageAction"));
  EXPECT_EQ(own->calls, (std::vector<std::string>{"willFinish", "didFinish", "active", "shortcut:ImageAction"}));
}

TEST_F(DelegateForwarderTest, TheSetterHookKeepsTheOneBeforeIt) {
  launchWithSwitch(std::nullopt);
  auto& app = platform::Application::shared();
  int earlierHookCalls = 0;
  // This hook is installed before the takeover, so the forwarder keeps it and calls it on every
  // later set.
  app.setDelegateHook([&](std::shared_ptr<platform::ApplicationDelegate> d) {
    ++earlierHookCalls;
    return d;
  });
  auto forwarder = AppDelegateForwarder::sharedInstance();
  forwarder->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);
  forwarder->addDelegateSelectorToSwizzle(kOpenURLOptionsSelector);  // the setter is taken over once
  app.setDelegate(std::make_shared<AppDelegate>(false, &calls_));
  app.setDelegate(std::make_shared<AppDelegate>(false, &calls_));
  // The earlier hook ran once for the swizzled first set and once for the plain second set.
  EXPECT_EQ(earlierHookCalls, 2);
}

TEST_F(DelegateForwarderTest, SelectorsWithoutACounterpart) {
  launchWithSwitch(std::nullopt);
  // The launch already flushed the buffer, so from here traces are logged at once, and only the
  // ones made by the set below remain.
  clearLogged();
  auto forwarder = AppDelegateForwarder::sharedInstance();
  forwarder->addDelegateSelectorToSwizzle(kOpenURLDeprecatedSelector);
  forwarder->addDelegateSelectorToSwizzle("application:handleEventsForBackgroundURLSession:completionHandler:");
  auto& app = platform::Application::shared();
  auto own = std::make_shared<AppDelegate>(false, &calls_);
  app.setDelegate(own);
  // Neither selector was replaced, so no wrapper was made.
  EXPECT_EQ(app.delegate(), own);  // nothing replaced, nothing wrapped
  // The set emptied the queue even though nothing was replaced.
  EXPECT_TRUE(forwarder->selectorsToSwizzle().empty());
  // The deprecated name makes no trace; the unknown one gets the failure trace.
  EXPECT_EQ(texts(), (std::vector<std::string>{
                         "Cannot swizzle selector 'application:handleEventsForBackgroundURLSession:completionHandler:' "
                         "of class 'tlm::(anonymous namespace)::AppDelegate'. You need to explicitly call the Pulse "
                         "API from your app delegate implementation."}));
  // The single line is the failure trace, logged at error level.
  EXPECT_EQ(loggedLines().front().level, LogLevel::Error);
}

}  // namespace
}  // namespace tlm
