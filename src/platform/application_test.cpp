/*
 * Tests the shared Application singleton by sending delegate callbacks and posted notifications
 * into one journal, so each test can check how the two interleave. JournalDelegate writes its
 * method name, with an optional prefix, and the fixture's observers write the notification name.
 * SetUp resets the singleton before it registers the observers. TearDown removes the observers
 * before it resets again, so no test sees state or journal entries left by another. The tests
 * cover state transitions, termination and memory warnings, the delegate hook, feature-level and
 * environment overrides, and installed services.
 */
#include "platform/application.h"

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "platform/testing/platform_fixture.h"
#include "platform/testing/recording_application_services.h"

namespace platform {
namespace {

// Writes every delegate call and every application notification into one journal.
class JournalDelegate : public ApplicationDelegate {
 public:
  // The journal is held by reference, so it must outlive the delegate. The prefix tells apart
  // several delegates that write into the same journal.
  explicit JournalDelegate(std::vector<std::string>& journal, std::string prefix = "")
      : journal_(journal), prefix_(std::move(prefix)) {}
  void didBecomeActive(Application&) override { journal_.push_back(prefix_ + "didBecomeActive"); }
  void willResignActive(Application&) override { journal_.push_back(prefix_ + "willResignActive"); }
  void didEnterBackground(Application&) override { journal_.push_back(prefix_ + "didEnterBackground"); }
  void willEnterForeground(Application&) override { journal_.push_back(prefix_ + "willEnterForeground"); }
  void willTerminate(Application&) override { journal_.push_back(prefix_ + "willTerminate"); }
  void didReceiveMemoryWarning(Application&) override { journal_.push_back(prefix_ + "memoryWarning"); }

 private:
  // Not owned: in these tests it is the fixture's journal_, which lives for the whole test.
  std::vector<std::string>& journal_;
  std::string prefix_;
};

class ApplicationTest : public testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Resetting first means each test starts from the singleton's reset state, whatever the
    // previous test left behind.
    Application::shared().resetForTesting();
    for (const char* name : {kApplicationDidBecomeActiveNotification, kApplicationWillResignActiveNotification,
                             kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
                             kApplicationWillTerminateNotification, kApplicationDidReceiveMemoryWarningNotification}) {
      // A nullptr object observes posts from any sender, and the lambda then checks that the
      // sender is the shared application. It captures this, which is why TearDown must remove the
      // observers before the fixture goes away.
      observers_ += NotificationCenter::defaultCenter().addObserver(name, nullptr, [this](const Notification& n) {
        EXPECT_EQ(n.object, &Application::shared());
        journal_.push_back(n.name);
      });
    }
  }
  void TearDown() override {
    // Removing the observers first stops them from writing into journal_ during the reset that
    // follows.
    observers_.removeAll();
    Application::shared().resetForTesting();
    PlatformFixture::TearDown();
  }

  std::vector<std::string> journal_;
  ObserverBag observers_;
};

TEST_F(ApplicationTest, TransitionsCallTheDelegateThenPostInPlatformOrder) {
  using S = ApplicationState;
  struct Case { S from; S to; std::vector<std::string> expected; };
  // Each case gives the delegate call and the notification in order. Background to Active passes
  // through both steps and yields four entries, a move to an adjacent state yields one pair, and
  // staying put yields none.
  const Case cases[] = {
      {S::Background, S::Active,
       {"willEnterForeground", kApplicationWillEnterForegroundNotification, "didBecomeActive",
        kApplicationDidBecomeActiveNotification}},
      {S::Active, S::Background,
       {"willResignActive", kApplicationWillResignActiveNotification, "didEnterBackground",
        kApplicationDidEnterBackgroundNotification}},
      {S::Active, S::Inactive, {"willResignActive", kApplicationWillResignActiveNotification}},
      {S::Inactive, S::Active, {"didBecomeActive", kApplicationDidBecomeActiveNotification}},
      {S::Inactive, S::Background, {"didEnterBackground", kApplicationDidEnterBackgroundNotification}},
      {S::Background, S::Inactive, {"willEnterForeground", kApplicationWillEnterForegroundNotification}},
      {S::Active, S::Active, {}},
  };
  auto& app = Application::shared();
  for (const Case& c : cases) {
    // The delegate is detached while the start state is reached, and a fresh one is attached
    // afterwards. Clearing the journal then drops the notifications that this setup posted.
    app.setDelegate(nullptr);
    app.setState(c.from);
    app.setDelegate(std::make_shared<JournalDelegate>(journal_));
    journal_.clear();
    app.setState(c.to);
    // The enum values are printed as integers to identify which case failed.
    EXPECT_EQ(journal_, c.expected) << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
    EXPECT_EQ(app.state(), c.to);
  }
}

TEST_F(ApplicationTest, TerminationAndMemoryWarningPostBeforeReturning) {
  auto& app = Application::shared();
  app.setDelegate(std::make_shared<JournalDelegate>(journal_));
  // Both calls must finish their delegate call and their post before returning, because the
  // journal is checked right after.
  app.willTerminate();
  app.postMemoryWarning();
  EXPECT_EQ(journal_, (std::vector<std::string>{"willTerminate", kApplicationWillTerminateNotification, "memoryWarning",
                                                kApplicationDidReceiveMemoryWarningNotification}));
}

TEST_F(ApplicationTest, HookWrapsDelegatesSetLater) {
  // The wrapper journals, then forwards to the delegate it wraps.
  class Wrapper : public JournalDelegate {
   public:
    Wrapper(std::vector<std::string>& journal, std::shared_ptr<ApplicationDelegate> inner)
        : JournalDelegate(journal, "hook:"), inner_(std::move(inner)) {}
    void didBecomeActive(Application& app) override {
      JournalDelegate::didBecomeActive(app);
      inner_->didBecomeActive(app);
    }
    // Keeps the wrapped delegate alive for as long as the wrapper lives.
    std::shared_ptr<ApplicationDelegate> inner_;
  };
  auto& app = Application::shared();
  auto before = std::make_shared<JournalDelegate>(journal_, "before:");
  app.setDelegate(before);
  app.setDelegateHook([this](std::shared_ptr<ApplicationDelegate> inner) {
    return std::make_shared<Wrapper>(journal_, std::move(inner));
  });
  EXPECT_EQ(app.delegate(), before);  // the hook applies to later delegates only

  auto later = std::make_shared<JournalDelegate>(journal_, "later:");
  app.setDelegate(later);
  // The hook replaced the newly set delegate with its Wrapper, so the stored delegate differs.
  EXPECT_NE(app.delegate(), later);
  app.setState(ApplicationState::Active);
  // The wrapper journals with its "hook:" prefix before forwarding, and the notification comes
  // only after both delegate calls.
  EXPECT_EQ(journal_, (std::vector<std::string>{"hook:didBecomeActive", "later:didBecomeActive",
                                                kApplicationDidBecomeActiveNotification}));
}

TEST_F(ApplicationTest, FeatureLevelEnvironmentAndServices) {
  auto& app = Application::shared();
  EXPECT_EQ(app.featureLevel(), 16);
  app.setFeatureLevelForTesting(15);
  EXPECT_EQ(app.featureLevel(), 15);
#ifdef NDEBUG
  EXPECT_EQ(Application::environment(), ApplicationEnvironment::Store);
#else
  EXPECT_EQ(Application::environment(), ApplicationEnvironment::Developer);
#endif
  // Two calls in a row give the same answer, so detection is stable.
  EXPECT_EQ(Application::isDebuggerAttached(), Application::isDebuggerAttached());
  const bool realAttached = Application::isDebuggerAttached();
  const ApplicationEnvironment realEnvironment = Application::environment();
  // Both overrides are set to the opposite of the real values, so the checks below can tell an
  // override from real detection.
  Application::setDebuggerAttachedForTesting(!realAttached);
  Application::setEnvironmentForTesting(realEnvironment == ApplicationEnvironment::Store ? ApplicationEnvironment::Developer
                                                                                        : ApplicationEnvironment::Store);
  EXPECT_EQ(Application::isDebuggerAttached(), !realAttached);
  EXPECT_NE(Application::environment(), realEnvironment);
  // nullopt clears the debugger override, and real detection comes back.
  Application::setDebuggerAttachedForTesting(std::nullopt);
  EXPECT_EQ(Application::isDebuggerAttached(), realAttached);
  // Resetting also clears the environment override, as the next check shows.
  app.resetForTesting();
  EXPECT_EQ(Application::environment(), realEnvironment);

  // No services exist until some are set.
  EXPECT_FALSE(app.services());
  auto services = std::make_shared<testing::RecordingApplicationServices>();
  app.setServices(services);
  bool opened = false;
  // The recording services run the completion before openURL returns, which is why opened can be
  // checked at once.
  app.services()->openURL("https://example.org/help", [&](bool ok) { opened = ok; });
  app.services()->requestReview();
  EXPECT_TRUE(opened);
  EXPECT_EQ(services->openedURLs, std::vector<std::string>{"https://example.org/help"});
  EXPECT_EQ(services->reviewRequests, 1);
}

}  // namespace
}  // namespace platform
