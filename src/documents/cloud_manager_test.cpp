/*
 * Tests the cloud switch against the platform fixture's fake account. Each test re-subscribes the
 * shared manager to the fixture's fresh notification centre, then counts toggle notifications and
 * objectWillChange calls. Account changes reach the manager only through the main queue, so the
 * tests must run the fixture's run loop before they can see them.
 */
#include "documents/cloud_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "platform/cloud_account.h"
#include "platform/keyed_archive.h"
#include "platform/log.h"
#include "platform/main_queue.h"
#include "platform/testing/platform_fixture.h"
#include "platform/user_defaults.h"

namespace velto {
namespace {

using platform::cloud::Account;

// An archivable class that is not an identity token.
class OtherArchivable final : public platform::archive::Archivable {
 public:
  // Registered under this name in one test, so its archive can be decoded into an object that is
  // not an identity token.
  static constexpr const char* kClassName = "CloudManagerTestOther";
  std::string className() const override { return kClassName; }
  void encode(platform::archive::Archiver& archiver) const override { archiver.encodeString("accountId", "a"); }
};

class CloudManagerTest : public platform::testing::PlatformFixture {
 protected:
  void SetUp() override {
    PlatformFixture::SetUp();
    // Must follow PlatformFixture::SetUp, which installs the new default centre; otherwise the
    // shared manager would still listen on the previous test's centre.
    CloudManager::shared().resetForTesting();
    auto& center = platform::NotificationCenter::defaultCenter();
    toggledToken_ = center.addObserver(kCloudToggledNotification, nullptr,
                                       [this](const platform::Notification&) { ++toggles_; });
    // Any objectWillChange sent off the main thread sets changedOffMain_, which the first test
    // checks at the end.
    changeToken_ = CloudManager::shared().onWillChange([this] {
      ++changes_;
      if (!platform::MainQueue::isMainThread()) changedOffMain_ = true;
    });
  }
  void TearDown() override {
    // The subscriptions are dropped before the fixture tears down the centre and run loop they
    // belong to.
    toggledToken_.remove();
    changeToken_.remove();
    PlatformFixture::TearDown();
  }
  void signIn(const std::string& account) { ASSERT_TRUE(Account::shared().signIn(account).ok()); }
  void signOut() { ASSERT_TRUE(Account::shared().signOut().ok()); }
  // Checks only that some data is stored, not whether it matches the current account.
  static bool storesToken() { return platform::UserDefaults::standard().data(kCloudUserKey).has_value(); }

  int toggles_ = 0;
  int changes_ = 0;
  bool changedOffMain_ = false;
  platform::ObserverToken toggledToken_, changeToken_;
};

TEST_F(CloudManagerTest, SwitchFollowsTheAccountThatWasSignedInWhenEnabled) {
  CloudManager& manager = CloudManager::shared();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool storesToken;
    int toggles;
    // enable() and disable() send objectWillChange synchronously, while sign-in changes arrive
    // only when the main queue runs, so account steps expect 0 here.
    int changesBeforeTurn;  // sent before the main queue ran
    int changesAfterTurn;
    bool enabled;
  };
  // For example, after "switch to B" the token of A stays stored but the switch reads as off
  // because B's token differs; "back to A" turns it on again with no toggle. "disable while off"
  // still posts and notifies once.
  const Step steps[] = {
      {"enable while signed out", [&] { manager.enable(); }, false, 0, 0, 0, false},
      {"sign in A", [&] { signIn("A"); }, false, 0, 0, 1, false},
      {"enable with A", [&] { manager.enable(); }, true, 1, 1, 1, true},
      {"switch to B", [&] { signIn("B"); }, true, 0, 0, 1, false},
      {"back to A", [&] { signIn("A"); }, true, 0, 0, 1, true},
      {"sign out", [&] { signOut(); }, true, 0, 0, 1, false},
      {"sign in A again", [&] { signIn("A"); }, true, 0, 0, 1, true},
      {"disable", [&] { manager.disable(); }, false, 1, 1, 1, false},
      {"disable while off", [&] { manager.disable(); }, false, 1, 1, 1, false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // The counters are reset before each step so that the expected numbers are per step.
    toggles_ = 0;
    changes_ = 0;
    step.act();
    EXPECT_EQ(changes_, step.changesBeforeTurn);
    // Delivers the queued account-change notifications to the manager.
    runLoop().runUntilIdle();
    EXPECT_EQ(storesToken(), step.storesToken);
    EXPECT_EQ(toggles_, step.toggles);
    EXPECT_EQ(changes_, step.changesAfterTurn);
    EXPECT_EQ(CloudManager::isCloudEnabled(), step.enabled);
    EXPECT_EQ(manager.isEnabled(), step.enabled);
  }
  EXPECT_FALSE(changedOffMain_);
}

TEST_F(CloudManagerTest, AnythingButTheTokenOfTheCurrentAccountIsOff) {
  // Signed in as "a", so only an archived token equal to a's may count as on.
  signIn("a");
  // Registering the other class makes its archive decodable, so rejecting it shows that
  // isCloudEnabled unarchives as an identity token only.
  platform::archive::Registry::shared().registerClass(
      OtherArchivable::kClassName, [](platform::archive::Unarchiver&) { return std::make_shared<OtherArchivable>(); });
  // The fixed seed keeps the random bytes the same on every run.
  std::mt19937 random(7);
  platform::Data garbage(64);
  for (auto& byte : garbage) byte = static_cast<std::uint8_t>(random());
  const auto otherArchive = platform::archive::archive(OtherArchivable{});
  ASSERT_TRUE(otherArchive);
  const auto tokenOfB = platform::archive::archive(platform::cloud::IdentityToken("b"));
  ASSERT_TRUE(tokenOfB);
  auto validArchive = platform::archive::archive(platform::cloud::IdentityToken("a"));
  ASSERT_TRUE(validArchive);
  // The valid archive with its last byte dropped.
  platform::Data truncated(validArchive->begin(), validArchive->end() - 1);

  struct Case {
    const char* what;
    platform::plist::Value stored;
  };
  const Case cases[] = {
      {"a string", platform::plist::Value("a")},
      {"a boolean", platform::plist::Value(true)},
      {"an archive of another class", *otherArchive},
      {"random bytes", garbage},
      {"empty data", platform::Data{}},
      {"a cut archive", truncated},
      {"another account's token", *tokenOfB},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The value is stored under the key whatever its type, so the string and the boolean test the
    // data-only read.
    platform::UserDefaults::standard().set(kCloudUserKey, c.stored);
    EXPECT_FALSE(CloudManager::isCloudEnabled());
    EXPECT_FALSE(CloudManager::shared().isEnabled());
  }
  // Control case: the uncut token of the current account reads as on, so the cases above failed
  // because of their contents.
  platform::UserDefaults::standard().set(kCloudUserKey, *validArchive);
  EXPECT_TRUE(CloudManager::isCloudEnabled());
  // The registry is shared across tests, so the test class is taken out again.
  platform::archive::Registry::shared().removeForTesting(OtherArchivable::kClassName);
}

TEST_F(CloudManagerTest, OffersCloudOnlyToASignedInUserWhoHasNotAnsweredAndIsOff) {
  enum class Answered { absent, no, yes };
  struct Case {
    bool signedIn;
    bool enabled;
    Answered answered;
    bool offered;
  };
  // Three answer states for each of three sign-in and switch combinations give 9 cases, and the
  // loop below adds 3 more for 12. Only two are offered: signed in, off, and answered absent or
  // "no".
  std::vector<Case> cases;
  for (bool signedIn : {false, true}) {
    for (bool enabled : {false, true}) {
      if (enabled && !signedIn) continue;  // enabling needs an account
      for (Answered answered : {Answered::absent, Answered::no, Answered::yes}) {
        cases.push_back({signedIn, enabled, answered, signedIn && !enabled && answered != Answered::yes});
      }
    }
  }
  // Enabled with an account that has since signed out: the token stays, the offer does not.
  for (Answered answered : {Answered::absent, Answered::no, Answered::yes}) cases.push_back({false, true, answered, false});

  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "signed in " << c.signedIn << ", enabled " << c.enabled << ", answered "
                                      << static_cast<int>(c.answered));
    auto& defaults = platform::UserDefaults::standard();
    // Each case starts from off with "a" signed in, so that enable() can store a token before any
    // sign-out.
    CloudManager::shared().disable();
    signIn("a");
    if (c.enabled) CloudManager::shared().enable();
    if (!c.signedIn) signOut();
    if (c.answered == Answered::absent) defaults.remove(kDoneFirstLaunchKey);
    // A stored false counts the same as an absent answer.
    if (c.answered != Answered::absent) defaults.set(kDoneFirstLaunchKey, c.answered == Answered::yes);
    EXPECT_EQ(CloudManager::shouldOfferCloud(), c.offered);
  }
}

TEST_F(CloudManagerTest, AManagerThatIsGoneHearsNoAccountChange) {
  auto manager = CloudManager::create();
  int heard = 0;
  auto token = manager->onWillChange([&] { ++heard; });
  signIn("a");
  // The delivery is queued holding only a weak pointer, so once the manager is reset its lock
  // fails and the callback never runs.
  runLoop().runOnce();  // the account's notification is posted; the delivery waits on main
  manager.reset();
  runLoop().runUntilIdle();
  EXPECT_EQ(heard, 0);

  // A removed subscriber is not called either.
  auto live = CloudManager::create();
  // No run loop turn is needed because disable() sends objectWillChange synchronously; the count
  // stays 0 only because the subscription was removed.
  auto removed = live->onWillChange([&] { ++heard; });
  removed.remove();
  live->disable();
  EXPECT_EQ(heard, 0);
}

}  // namespace
}  // namespace velto
